/*
 * Reads the arguments from left to right into a CommandLine and stops at the first error, keeping
 * what was read before it. The program's own name must not be in the list, as it would be refused
 * as unknown. A repeated --layout-file replaces the earlier one.
 */
#include "app/command_line.h"

#include <string_view>

namespace glintridge {

namespace {

constexpr std::string_view kLayoutOption = "--layout-file";

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& args) {
    CommandLine line;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--help" || arg == "-h") {
            line.help = true;
        } else if (arg == kLayoutOption) {
            if (i + 1 == args.size() || args[i + 1].empty()) {
                line.error = "--layout-file needs a file name";
                return line;
            }
            // The step past the value keeps it from being read as an argument itself, even when it
            // looks like an option.
            line.layout_file = args[++i];
        } else if (arg.starts_with(kLayoutOption) && arg.size() > kLayoutOption.size() &&
                   arg[kLayoutOption.size()] == '=') {
            // The size test guards the look at the next character. "--layout-file=a.json" gives
            // "a.json", while "--layout-files" has no "=" there and is refused as unknown.
            const std::string_view value = arg.substr(kLayoutOption.size() + 1);
            if (value.empty()) {
                line.error = "--layout-file needs a file name";
                return line;
            }
            line.layout_file = std::string(value);
        } else {
            line.error = "unknown argument: " + std::string(arg);
            return line;
        }
    }
    return line;
}

std::string usage_text() {
    return "Usage: glintridge [--layout-file FILE]\n"
           "Opens the window of the bulk image downloader.\n"
           "\n"
           "  --layout-file FILE  for tests that drive the window: after each frame that moves\n"
           "                      a control, write where every control and window was drawn to\n"
           "                      FILE (JSON, window coordinates), replacing it whole\n"
           "                      through FILE.tmp\n"
           "  -h, --help          show this text and exit\n";
}

}  // namespace glintridge
