#pragma once

namespace glintridge {

// Shown in the title bar, the navigation rail and the help page.
inline constexpr const char* APP_NAME = "GlintRidge";
inline constexpr const char* APP_VERSION = GLINTRIDGE_VERSION;

}  // namespace glintridge
