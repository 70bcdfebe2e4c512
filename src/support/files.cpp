#include "support/files.h"

#include "support/platform.h"
#include "support/utf8.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <fstream>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace glintridge {

namespace fs = std::filesystem;

fs::path path_from_utf8(std::string_view text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

std::string path_to_utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::optional<std::string> read_whole_file(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        return std::nullopt;
    }
    // One sized read: a font file runs to several megabytes, and a character-wise copy of it
    // costs a hundred times as much.
    const std::streamoff size = in.tellg();
    if (size < 0 || !in.seekg(0)) {
        return std::nullopt;
    }
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.read(bytes.data(), size);
    if (in.gcount() != size) {
        return std::nullopt;
    }
    return bytes;
}

namespace {

constexpr std::string_view kTempMarker = ".glintridge-tmp-";
// A process id and the counter of AtomicFileWriter, each at most ten digits, and a dash.
static_assert(kTempSuffixMax == kTempMarker.size() + 10 + 1 + 10);

constexpr std::intptr_t kNoFile = -1;

#ifdef _WIN32
std::intptr_t create_file(const fs::path& path) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    return file == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<std::intptr_t>(file);
}

bool write_all(std::intptr_t file, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(reinterpret_cast<HANDLE>(file), bytes.data() + done, chunk, &written,
                       nullptr) ||
            written == 0) {
            return false;
        }
        done += written;
    }
    return true;
}

// Waits until the system has the file on the disk, then closes it.
bool flush_and_close(std::intptr_t file) {
    const bool flushed = FlushFileBuffers(reinterpret_cast<HANDLE>(file));
    return CloseHandle(reinterpret_cast<HANDLE>(file)) && flushed;
}

void close_file(std::intptr_t file) {
    CloseHandle(reinterpret_cast<HANDLE>(file));
}
#else
std::intptr_t create_file(const fs::path& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return fd < 0 ? kNoFile : fd;
}

bool write_all(std::intptr_t file, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(static_cast<int>(file), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Waits until the system has the file on the disk, then closes it.
bool flush_and_close(std::intptr_t file) {
    const bool flushed = fsync(static_cast<int>(file)) == 0;
    return close(static_cast<int>(file)) == 0 && flushed;
}

void close_file(std::intptr_t file) {
    close(static_cast<int>(file));
}
#endif

// Moves `from` over `to`, replacing an existing file in one step; what went wrong, if anything.
std::error_code replace_file(const fs::path& from, const fs::path& to) {
    std::error_code ec;
#ifdef _WIN32
    // Windows refuses to replace a file another program holds open (a reader of the same
    // file, a virus scanner), usually for a moment only: tried again for up to two seconds.
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExW(from.c_str(), to.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return ec;
        }
        const DWORD error = GetLastError();
        const bool busy = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
                          error == ERROR_LOCK_VIOLATION;
        if (!busy || attempt == 200) {
            ec.assign(static_cast<int>(error), std::system_category());
            return ec;
        }
        Sleep(10);
    }
#else
    fs::rename(from, to, ec);
#endif
    return ec;
}

bool is_device_name(std::string_view base) {
    std::string lower(base);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    static constexpr std::array<std::string_view, 6> kNames = {"con", "prn", "aux", "nul",
                                                               "conin$", "conout$"};
    if (std::find(kNames.begin(), kNames.end(), lower) != kNames.end()) {
        return true;
    }
    if (lower.rfind("com", 0) != 0 && lower.rfind("lpt", 0) != 0) {
        return false;
    }
    const std::string_view number = std::string_view(lower).substr(3);
    // A digit, or the superscripts one, two and three, which Windows also takes for ports.
    return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') ||
           number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

bool all_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether `rest` is the marker and the ids of a temporary file whose writer is gone.
bool is_orphaned_temp_suffix(std::string_view rest) {
    if (!rest.starts_with(kTempMarker)) {
        return false;
    }
    const std::string_view ids = rest.substr(kTempMarker.size());
    const auto dash = ids.find('-');
    if (dash == std::string_view::npos || !all_digits(ids.substr(0, dash)) ||
        !all_digits(ids.substr(dash + 1))) {
        return false;
    }
    unsigned long owner = 0;
    if (std::from_chars(ids.data(), ids.data() + dash, owner).ec != std::errc()) {
        return false;
    }
    return owner != current_process_id() && !process_running(owner);
}

// Whether `name` is a temporary file of `base` that no running writer owns.
bool is_leftover(std::string_view name, std::string_view base) {
    if (name.size() <= base.size() || name.substr(0, base.size()) != base) {
        return false;
    }
    const std::string_view rest = name.substr(base.size());
    if (rest.starts_with(".tmp")) {
        return all_digits(rest.substr(4));
    }
    return is_orphaned_temp_suffix(rest);
}

// The error of the system call that just failed; an I/O error when the system named none.
std::error_code last_system_error() {
#ifdef _WIN32
    const auto code = static_cast<int>(GetLastError());
    if (code != 0) {
        return std::error_code(code, std::system_category());
    }
#else
    if (errno != 0) {
        return std::error_code(errno, std::generic_category());
    }
#endif
    return std::make_error_code(std::errc::io_error);
}

void clear_system_error() {
#ifdef _WIN32
    SetLastError(0);
#else
    errno = 0;
#endif
}

}  // namespace

AtomicFileWriter::AtomicFileWriter(const fs::path& path) : path_(path), temp_(path) {
    // The process id keeps two running programs apart and tells a later start whose file a
    // leftover was; the counter keeps two writers in one process (window and worker) apart.
    static std::atomic<unsigned> counter{0};
    temp_ += path_from_utf8(std::string(kTempMarker) + std::to_string(current_process_id()) +
                            "-" + std::to_string(counter.fetch_add(1)));
    clear_system_error();
    file_ = create_file(temp_);
    if (file_ == kNoFile) {
        note_failure();
    }
}

AtomicFileWriter::~AtomicFileWriter() {
    abandon();
}

void AtomicFileWriter::abandon() {
    if (file_ != kNoFile) {
        close_file(file_);
        file_ = kNoFile;
        std::error_code ignored;
        fs::remove(temp_, ignored);
    }
}

void AtomicFileWriter::note_failure() {
    if (!error_) {
        error_ = last_system_error();
    }
}

std::string AtomicFileWriter::error() const {
    return error_ ? error_.message() : std::string();
}

bool AtomicFileWriter::write(std::string_view bytes) {
    if (file_ == kNoFile) {
        return false;
    }
    clear_system_error();
    if (!write_all(file_, bytes)) {
        note_failure();
        abandon();
        return false;
    }
    return true;
}

bool AtomicFileWriter::commit() {
    if (file_ == kNoFile) {
        return false;
    }
    clear_system_error();
    const bool flushed = flush_and_close(file_);
    file_ = kNoFile;
    std::error_code ec;
    if (!flushed) {
        note_failure();
    } else {
        ec = replace_file(temp_, path_);
    }
    if (!flushed || ec) {
        if (!error_) {
            error_ = ec;
        }
        std::error_code ignored;
        fs::remove(temp_, ignored);
        return false;
    }
    return true;
}

WriteResult write_file_atomic(const fs::path& path, std::string_view bytes) {
    AtomicFileWriter file(path);
    if (file.write(bytes) && file.commit()) {
        return WriteResult{true, {}};
    }
    return WriteResult{false, file.error()};
}

bool is_orphaned_temp_name(std::string_view name) {
    const auto at = name.rfind(kTempMarker);
    return at != std::string_view::npos && at > 0 && is_orphaned_temp_suffix(name.substr(at));
}

void remove_leftover_temp_files(const fs::path& path) {
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const std::string base = path_to_utf8(path.filename());
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (is_leftover(path_to_utf8(it->path().filename()), base)) {
            std::error_code ignored;
            fs::remove(it->path(), ignored);
        }
    }
}

std::string windows_safe_name(std::string name) {
    for (std::size_t i = name.size(); i > 0 && (name[i - 1] == '.' || name[i - 1] == ' '); --i) {
        name[i - 1] = '_';
    }
    // Windows reads "con.txt" and "con .txt" as the device too.
    std::string_view base = std::string_view(name).substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ') {
        base.remove_suffix(1);
    }
    if (is_device_name(base)) {
        name.insert(0, "_");
    }
    return name;
}

MappedFile::MappedFile(const fs::path& path) {
#ifdef _WIN32
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return;
    }
    LARGE_INTEGER size{};
    // A mapping of an empty file cannot be made; one past the address space could not be used.
    if (GetFileSizeEx(file, &size) && size.QuadPart > 0 &&
        static_cast<unsigned long long>(size.QuadPart) <= SIZE_MAX) {
        const HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
        if (mapping != nullptr) {
            // The view keeps the mapping, and the mapping the file, open.
            if (const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0)) {
                data_ = static_cast<const char*>(view);
                size_ = static_cast<std::size_t>(size.QuadPart);
            }
            CloseHandle(mapping);
        }
    }
    CloseHandle(file);
#else
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
        void* view = ::mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE,
                            fd, 0);
        if (view != MAP_FAILED) {
            data_ = static_cast<const char*>(view);
            size_ = static_cast<std::size_t>(info.st_size);
        }
    }
    ::close(fd);  // the mapping stays valid without it
#endif
}

MappedFile::~MappedFile() {
    if (data_ == nullptr) {
        return;
    }
#ifdef _WIN32
    UnmapViewOfFile(data_);
#else
    ::munmap(const_cast<char*>(data_), size_);
#endif
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    MappedFile old(std::move(*this));
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    return *this;
}

NameLimits system_name_limits() {
#ifdef _WIN32
    return NameLimits{true, 255, 259, 247};
#else
    return NameLimits{false, 255, 0, 0};
#endif
}

std::size_t name_length(std::string_view text, const NameLimits& limits) {
    return limits.utf16 ? utf8_to_utf16(text).size() : text.size();
}

std::string_view cut_name(std::string_view text, std::size_t max, const NameLimits& limits) {
    std::size_t units = 0;
    std::size_t end = 0;
    while (end < text.size()) {
        const Utf8Char c = decode_utf8(text, end);
        // A character past the Basic Multilingual Plane takes a surrogate pair.
        units += limits.utf16 ? (c.code_point > 0xFFFF ? 2 : 1) : c.length;
        if (units > max) {
            break;
        }
        end += c.length;
    }
    return text.substr(0, end);
}

std::string system_safe_name(std::string name) {
#ifdef _WIN32
    return windows_safe_name(std::move(name));
#else
    return name;
#endif
}

}  // namespace glintridge
