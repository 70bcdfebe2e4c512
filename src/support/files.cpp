#include "support/files.h"

#include "support/platform.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <fstream>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>

#include <fcntl.h>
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
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string bytes;
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (!ec) {
        bytes.reserve(static_cast<std::size_t>(size));
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return std::nullopt;
    }
    return bytes;
}

namespace {

constexpr std::string_view kTempMarker = ".glintridge-tmp-";

#ifdef _WIN32
// Creates or truncates `path`, writes `bytes` and waits until the system has them on the disk.
bool write_durably(const fs::path& path, std::string_view bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    bool ok = true;
    std::size_t done = 0;
    while (ok && done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        ok = WriteFile(file, bytes.data() + done, chunk, &written, nullptr) && written > 0;
        done += written;
    }
    ok = ok && FlushFileBuffers(file);
    return CloseHandle(file) && ok;
}
#else
bool write_durably(const fs::path& path, std::string_view bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return false;
    }
    bool ok = true;
    std::size_t done = 0;
    while (ok && done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        ok = n > 0;
        done += ok ? static_cast<std::size_t>(n) : 0;
    }
    ok = ok && fsync(fd) == 0;
    return close(fd) == 0 && ok;
}
#endif

bool all_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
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

}  // namespace

bool write_file_atomic(const fs::path& path, std::string_view bytes) {
    // The process id keeps two running programs apart and tells a later start whose file a
    // leftover was; the counter keeps two writers in one process (window and worker) apart.
    static std::atomic<unsigned> counter{0};
    fs::path temp = path;
    temp += path_from_utf8(std::string(kTempMarker) + std::to_string(current_process_id()) + "-" +
                           std::to_string(counter.fetch_add(1)));
    std::error_code ec;
    if (write_durably(temp, bytes)) {
        fs::rename(temp, path, ec);
        if (!ec) {
            return true;
        }
    }
    std::error_code ignored;
    fs::remove(temp, ignored);
    return false;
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

}  // namespace glintridge
