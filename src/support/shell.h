#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace glintridge {

// Empty on success; otherwise what went wrong (callers drop it, nothing is shown).
using ShellError = std::optional<std::string>;

// Hands a folder path or a web address to the desktop's default handler, as one argument that
// no command interpreter ever reads. Waits only for the handover, not for the opened window.
ShellError open_in_shell(std::string_view target);

// The system's folder dialog, starting in `start_folder` when it is not empty. Blocks until the
// dialog closes; nothing when the user cancels.
std::optional<std::string> pick_folder(std::string_view start_folder);

}  // namespace glintridge
