#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace glintridge {

// Path from UTF-8 text and back. std::filesystem::path(std::string) reads the ANSI code page on
// Windows and would garble Hangul, so every conversion goes through these two.
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

// Whole file as bytes; nothing when it is missing or cannot be read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// A file's bytes mapped read-only into memory instead of read: only the pages touched are
// brought in, from the system's cache, and they are not copied. Empty when the file is missing,
// empty or cannot be mapped. The file must not be rewritten in place while mapped (font files
// are replaced, not rewritten).
class MappedFile {
  public:
    MappedFile() = default;
    explicit MappedFile(const std::filesystem::path& path);
    ~MappedFile();
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::string_view bytes() const { return {data_, size_}; }
    bool empty() const { return size_ == 0; }

  private:
    const char* data_ = nullptr;
    std::size_t size_ = 0;
};

// How a whole-file write went: true when the file was written, otherwise the system's reason
// ("No space left on device").
struct WriteResult {
    bool ok = false;
    std::string error;  // empty when ok

    explicit operator bool() const { return ok; }
};

// A file replaced whole, written piece by piece: the pieces go to a temporary file in the same
// folder, and commit() flushes it to the disk and renames it over the target, as
// write_file_atomic does, so a file of any size is saved without first being built in memory.
// Dropped without a commit, or after a failed write, it removes the temporary file and leaves
// the target untouched.
class AtomicFileWriter {
  public:
    explicit AtomicFileWriter(const std::filesystem::path& path);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    bool write(std::string_view bytes);
    bool commit();
    // Why the file could not be written, in the system's words; empty while nothing failed.
    std::string error() const;

  private:
    void abandon();
    // Keeps the system's error of the call that just failed.
    void note_failure();

    std::filesystem::path path_;
    std::filesystem::path temp_;
    std::intptr_t file_;  // the system's handle of the temporary file; -1 when there is none
    std::error_code error_;
};

// Writes `bytes` to a temporary file in the same folder, flushes it to the disk and renames it
// over `path`, so neither a reader, a crash nor a power cut ever sees half a file or an empty
// one. The temporary file is named "<name>.glintridge-tmp-<process id>-<n>". On any failure
// `path` is left untouched.
WriteResult write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// The most a temporary name of write_file_atomic adds to the name of its file: the marker, a
// process id and a counter of up to ten digits each.
inline constexpr std::size_t kTempSuffixMax = 37;

// Whether `name` is a temporary file that write_file_atomic left behind in a process that has
// ended, whatever file it stood for ("<any name>.glintridge-tmp-<process id>-<n>").
bool is_orphaned_temp_name(std::string_view name);

// Removes the temporary files of `path` that write_file_atomic left behind in a process that
// ended mid-write (and those of older versions, "<name>.tmp<n>"). Files of a process still
// running are kept: it may be writing them now.
void remove_leftover_temp_files(const std::filesystem::path& path);

// How long one name and a whole path may be on a system, in the units it counts them in.
struct NameLimits {
    bool utf16 = false;           // UTF-16 units (Windows), else UTF-8 bytes
    std::size_t name = 255;       // one file or folder name
    std::size_t path = 0;         // a file's whole path; 0: no limit worth minding
    std::size_t folder_path = 0;  // a folder's whole path; 0: none
};

// Linux: 255 bytes per name. Windows: 255 UTF-16 units per name, 259 per path (MAX_PATH less its
// terminating null) and 247 per folder (a folder leaves room for an 8.3 name inside it).
NameLimits system_name_limits();

// The length of `text` in the units of `limits`.
std::size_t name_length(std::string_view text, const NameLimits& limits);

// The longest start of `text` that ends at a character boundary and is at most `max` units of
// `limits` long.
std::string_view cut_name(std::string_view text, std::size_t max, const NameLimits& limits);

// A file or folder name Windows can create as given: each trailing dot or space becomes "_"
// (Windows would drop it), and a device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9, CONIN$,
// CONOUT$, in any case, alone or before an extension such as "con.txt") gets a leading "_".
std::string windows_safe_name(std::string name);

// `name` as this system can create it: windows_safe_name on Windows, unchanged elsewhere.
std::string system_safe_name(std::string name);

}  // namespace glintridge
