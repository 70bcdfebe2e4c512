#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace glintridge {

// Path from UTF-8 text and back. std::filesystem::path(std::string) reads the ANSI code page on
// Windows and would garble Hangul, so every conversion goes through these two.
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

// Whole file as bytes; nothing when it is missing or cannot be read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// How a whole-file write went: true when the file was written, otherwise the system's reason
// ("No space left on device").
struct WriteResult {
    bool ok = false;
    std::string error;  // empty when ok

    explicit operator bool() const { return ok; }
};

// Writes `bytes` to a temporary file in the same folder and renames it over `path`, so a reader
// or a crash never sees half a file. On any failure `path` is left untouched.
WriteResult write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

bool is_valid_utf8(std::string_view text);

}  // namespace glintridge
