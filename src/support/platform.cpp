#include "support/platform.h"

#ifdef _WIN32
#include <windows.h>

#include <string>
#else
#include <system_error>
#endif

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
#else
std::optional<std::filesystem::path> executable_path() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return std::nullopt;
    }
    return path;
}
#endif

}  // namespace glintridge
