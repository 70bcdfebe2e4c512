#pragma once

namespace glintridge {

// Shown while the window waits, after it was closed, for a stopped run to save its record.
inline constexpr char kStoppingText[] = "중지하는 중…";

// A box in the middle of the window with kStoppingText, over whatever page is shown.
void draw_stopping_notice(bool dark);

}  // namespace glintridge
