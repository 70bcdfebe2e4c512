#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace glintridge {

// A file of the program's (config.json, history.json) that could not be read, kept under
// another name so that the next save cannot destroy what may still be recovered by hand.
struct SetAside {
    std::filesystem::path file;
    std::filesystem::path moved_to;  // "<name>.invalid" beside it
    std::string error;               // why it could not be kept there; empty when it was

    bool operator==(const SetAside&) const = default;
};

// "<name>.invalid" beside `file`: where an unreadable file is kept (an older one is replaced).
std::filesystem::path set_aside_path(const std::filesystem::path& file);

// Moves `file` to set_aside_path(file). When `bytes` (what was read of it) are given, they are
// written there instead and `file` stays where it is. Nothing when `file` is gone already (a
// second reader moved it first).
std::optional<SetAside> set_aside(const std::filesystem::path& file,
                                  const std::optional<std::string_view>& bytes = std::nullopt);

// The message of the Error line that reports a set-aside file, naming both paths.
std::string set_aside_log_text(const SetAside& set_aside);

}  // namespace glintridge
