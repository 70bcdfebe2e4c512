#pragma once

#include <filesystem>
#include <fstream>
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

// A file replaced whole, written piece by piece: the pieces go to a temporary file in the same
// folder, and commit() flushes it and renames it over the target, so a reader or a crash never
// sees half a file. Dropped without a commit, or after a failure, the temporary file is removed
// and the target left untouched.
class AtomicFileWriter {
  public:
    explicit AtomicFileWriter(const std::filesystem::path& path);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    bool write(std::string_view bytes);
    bool commit();

  private:
    void abandon();

    std::filesystem::path path_;
    std::filesystem::path temp_;
    std::ofstream out_;
    bool open_ = false;
};

// Writes `bytes` to a temporary file in the same folder and renames it over `path`, so a reader
// or a crash never sees half a file. Returns false (and leaves `path` untouched) on any failure.
bool write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

bool is_valid_utf8(std::string_view text);

}  // namespace glintridge
