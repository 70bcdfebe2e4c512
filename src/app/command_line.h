#pragma once

#include <optional>
#include <string>
#include <vector>

namespace glintridge {

// What the program was asked for on its command line. It needs nothing there to run; the one
// option serves tests that drive the window from outside.
struct CommandLine {
    bool help = false;
    // --layout-file PATH: after each frame that moved a control, where the window drew them
    // (layout_export.h) goes to PATH. UTF-8.
    std::optional<std::string> layout_file;
    // Why the arguments were refused; empty when they were not.
    std::string error;
};

// Reads the arguments after the program's name.
CommandLine parse_command_line(const std::vector<std::string>& args);

// The --help text.
std::string usage_text();

}  // namespace glintridge
