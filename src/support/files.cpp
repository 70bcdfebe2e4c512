#include "support/files.h"

#include "support/platform.h"

#include <algorithm>
#include <array>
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

// Moves `from` over `to`, replacing an existing file in one step.
bool replace_file(const fs::path& from, const fs::path& to) {
#ifdef _WIN32
    return MoveFileExW(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
    std::error_code ec;
    fs::rename(from, to, ec);
    return !ec;
#endif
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
    if (write_durably(temp, bytes) && replace_file(temp, path)) {
        return true;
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

std::string system_safe_name(std::string name) {
#ifdef _WIN32
    return windows_safe_name(std::move(name));
#else
    return name;
#endif
}

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = 0;
        std::uint32_t cp = 0;
        if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > n) {
            return false;
        }
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
            (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
            return false;
        }
        i += len;
    }
    return true;
}

}  // namespace glintridge
