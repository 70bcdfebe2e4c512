#pragma once

#include <filesystem>
#include <optional>

namespace glintridge {

// Full path of the running executable, or nothing when the system cannot tell.
std::optional<std::filesystem::path> executable_path();

}  // namespace glintridge
