#include "support/platform.h"

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <shlobj.h>

#include <string>
#else
#include <cerrno>
#include <system_error>

#include <signal.h>
#include <unistd.h>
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

std::optional<std::filesystem::path> environment_path(const char* name) {
    const std::wstring wide_name(name, name + std::char_traits<char>::length(name));
    const wchar_t* value = _wgetenv(wide_name.c_str());
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::filesystem::path(value);
}

std::optional<std::filesystem::path> user_data_folder() {
    PWSTR folder = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder);
    std::optional<std::filesystem::path> path;
    if (SUCCEEDED(result) && folder != nullptr) {
        path = std::filesystem::path(folder) / L"GlintRidge";
    }
    // Freed whatever the result: the call may allocate even when it fails.
    CoTaskMemFree(folder);
    return path;
}

void remove_environment(const char* name) { _putenv_s(name, ""); }

unsigned long current_process_id() { return GetCurrentProcessId(); }

bool process_running(unsigned long id) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id));
    if (process == nullptr) {
        // A process of another user can be running and still refuse to be opened.
        return GetLastError() == ERROR_ACCESS_DENIED;
    }
    DWORD code = 0;
    const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    return running;
}

bool bring_to_front(unsigned long id) {
    struct Search {
        DWORD id;
        HWND found;
    } search{static_cast<DWORD>(id), nullptr};
    EnumWindows(
        [](HWND window, LPARAM param) -> BOOL {
            auto* s = reinterpret_cast<Search*>(param);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner == s->id && IsWindowVisible(window) && GetWindow(window, GW_OWNER) == nullptr) {
                s->found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    if (search.found == nullptr) {
        return false;
    }
    if (IsIconic(search.found)) {
        ShowWindow(search.found, SW_RESTORE);
    }
    // Allowed because this process is the one the user just started, which holds the
    // foreground; a process in the background would only make the taskbar button flash.
    return SetForegroundWindow(search.found) != 0;
}

void mark_program_running() {
    // Never closed: the system lets the mutex go when the process ends, however it ends.
    (void)CreateMutexW(nullptr, FALSE, L"GlintRidge-running");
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

std::optional<std::filesystem::path> environment_path(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::filesystem::path(value);
}

std::optional<std::filesystem::path> user_data_folder() {
    const auto home = environment_path("HOME");
    if (!home || home->empty()) {
        return std::nullopt;
    }
    return *home / ".local" / "share" / "glintridge";
}

void remove_environment(const char* name) { unsetenv(name); }

unsigned long current_process_id() { return static_cast<unsigned long>(getpid()); }

bool process_running(unsigned long id) {
    const auto pid = static_cast<pid_t>(id);
    if (pid <= 0 || static_cast<unsigned long>(pid) != id) {
        return false;
    }
    // Signal 0 only asks whether the process exists; EPERM means it does, under another user.
    return kill(pid, 0) == 0 || errno == EPERM;
}

// An X11 or Wayland window of another program can be raised only through the window manager,
// which the core does not talk to; the other copy stays where it is.
bool bring_to_front(unsigned long) { return false; }

void mark_program_running() {}
#endif

}  // namespace glintridge
