#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "store/set_aside.h"

namespace glintridge {

// The notice of a file of the program's found unreadable: which file, where it was kept and
// what the program started with instead.
std::string set_aside_notice_text(const SetAside& set_aside);

// The notices of files set aside, one card each above the page, until the user closes them.
// Returns the index of the notice whose close button was clicked this frame.
std::optional<std::size_t> draw_set_aside_notices(const std::vector<SetAside>& notices, bool dark);

}  // namespace glintridge
