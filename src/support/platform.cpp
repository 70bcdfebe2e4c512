#include "support/platform.h"

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>

#include <string>
#else
#include <system_error>
#endif

#include "support/files.h"

namespace glintridge {

#ifdef _WIN32
std::optional<std::filesystem::path> executable_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) {
            return std::nullopt;
        }
        // A result that fills the buffer may have been cut: grow and ask again.
        if (n < buffer.size()) {
            buffer.resize(n);
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::optional<std::filesystem::path> environment_path(const char* name) {
    const std::wstring wide_name(name, name + std::char_traits<char>::length(name));
    const wchar_t* value = _wgetenv(wide_name.c_str());
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::filesystem::path(value);
}

void remove_environment(const char* name) { _putenv_s(name, ""); }
#else
std::optional<std::filesystem::path> executable_path() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return std::nullopt;
    }
    return path;
}

std::optional<std::filesystem::path> environment_path(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::filesystem::path(value);
}

void remove_environment(const char* name) { unsetenv(name); }
#endif

std::filesystem::path app_file_path(std::string_view file_name) {
    std::filesystem::path folder = ".";
    if (const auto exe = executable_path(); exe && exe->has_parent_path()) {
        folder = exe->parent_path();
    }
    return folder / path_from_utf8(file_name);
}

}  // namespace glintridge
