#include "support/shell.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#include <shobjidl.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>
#endif

#include "support/utf8.h"

namespace glintridge {

#ifdef _WIN32

namespace {

// Conversions of our own rather than std::filesystem::path's, which throw on a broken
// sequence: here a broken sequence becomes U+FFFD (an unpaired surrogate in a file name, for
// one).
std::wstring wide(std::string_view text) {
    const std::u16string units = utf8_to_utf16(text);
    return std::wstring(units.begin(), units.end());
}

std::string utf8(const wchar_t* text) {
    const std::wstring_view units(text);
    return utf16_to_utf8(std::u16string(units.begin(), units.end()));
}

struct ComInit {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    ~ComInit() {
        if (SUCCEEDED(hr)) {
            CoUninitialize();
        }
    }
};

template <typename T>
struct ComPtr {
    T* p = nullptr;
    ~ComPtr() {
        if (p) {
            p->Release();
        }
    }
};

}  // namespace

ShellError open_in_shell(std::string_view target) {
    // The handler may be a shell extension activated through COM, which wants it initialised.
    const ComInit com;
    const std::wstring file = wide(target);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    // NOASYNC: return only once the handover is complete; NO_UI: the program shows nothing.
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOCLOSEPROCESS;
    info.lpVerb = L"open";
    info.lpFile = file.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) {
        return "ShellExecuteExW failed: error " + std::to_string(GetLastError());
    }
    if (info.hProcess) {
        CloseHandle(info.hProcess);
    }
    return std::nullopt;
}

std::optional<std::string> pick_folder(std::string_view start_folder) {
    ComInit com;
    if (FAILED(com.hr) && com.hr != RPC_E_CHANGED_MODE) {
        return std::nullopt;
    }
    ComPtr<IFileOpenDialog> dialog;
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(&dialog.p)))) {
        return std::nullopt;
    }
    FILEOPENDIALOGOPTIONS options = 0;
    dialog.p->GetOptions(&options);
    dialog.p->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM);
    if (!start_folder.empty()) {
        ComPtr<IShellItem> start;
        if (SUCCEEDED(SHCreateItemFromParsingName(wide(start_folder).c_str(), nullptr,
                                                  IID_PPV_ARGS(&start.p)))) {
            dialog.p->SetFolder(start.p);
        }
    }
    // Owned by the calling thread's active window (the program's, whose button asked): the
    // dialog opens over it and keeps it from taking input while open.
    if (FAILED(dialog.p->Show(GetActiveWindow()))) {
        return std::nullopt;  // cancelled
    }
    ComPtr<IShellItem> result;
    if (FAILED(dialog.p->GetResult(&result.p))) {
        return std::nullopt;
    }
    PWSTR path = nullptr;
    if (FAILED(result.p->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
        return std::nullopt;
    }
    std::string chosen = utf8(path);
    CoTaskMemFree(path);
    return chosen;
}

#else

namespace {

// A launcher that has not finished by then is treated as handed over: a generic xdg-open runs
// some handlers in the foreground (a browser that was not running yet), and the window must
// not freeze until the user closes that browser.
constexpr auto kHandoverWait = std::chrono::seconds(5);

struct FileActions {
    posix_spawn_file_actions_t actions;
    FileActions() { posix_spawn_file_actions_init(&actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
};

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) {
            close(fd);
        }
    }
};

// Starts `argv[0]`, found on the search path, directly: every argument reaches it unchanged.
// Returns the process id or the reason it could not start.
std::optional<pid_t> spawn(const std::vector<std::string>& args, FileActions& actions,
                           std::string& error) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_addopen(&actions.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions.actions, nullptr, argv.data(), environ);
    if (rc != 0) {
        error = args[0] + " could not be started: " + std::strerror(rc);
        return std::nullopt;
    }
    return pid;
}

std::optional<int> exit_status(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return std::nullopt;
}

}  // namespace

ShellError open_in_shell(std::string_view target) {
    FileActions actions;
    std::string error;
    const auto pid = spawn({"xdg-open", std::string(target)}, actions, error);
    if (!pid) {
        return error;
    }
    const auto deadline = std::chrono::steady_clock::now() + kHandoverWait;
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(*pid, &status, WNOHANG);
        if (done == *pid) {
            break;
        }
        if (done < 0 && errno != EINTR) {
            return std::string("xdg-open could not be waited for: ") + std::strerror(errno);
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            // Reap it later so it does not linger as a zombie.
            std::thread([p = *pid] {
                int ignored = 0;
                waitpid(p, &ignored, 0);
            }).detach();
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto code = exit_status(status);
    if (!code) {
        return std::string("xdg-open ended abnormally");
    }
    if (*code != 0) {
        return "xdg-open exited with status " + std::to_string(*code);
    }
    return std::nullopt;
}

std::optional<std::string> pick_folder(std::string_view start_folder) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    Fd read_end{fds[0]};
    Fd write_end{fds[1]};
    FileActions actions;
    posix_spawn_file_actions_adddup2(&actions.actions, write_end.fd, STDOUT_FILENO);
    std::vector<std::string> args{"zenity", "--file-selection", "--directory"};
    if (!start_folder.empty()) {
        // A trailing slash makes zenity open inside the folder rather than select it.
        std::string start(start_folder);
        if (start.back() != '/') {
            start += '/';
        }
        args.push_back("--filename=" + start);
    }
    std::string error;
    const auto pid = spawn(args, actions, error);
    close(write_end.fd);
    write_end.fd = -1;
    if (!pid) {
        return std::nullopt;
    }
    std::string output;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(read_end.fd, buffer, sizeof buffer);
        if (n > 0) {
            output.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    int status = 0;
    while (waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (exit_status(status).value_or(-1) != 0) {
        return std::nullopt;
    }
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) {
        output.pop_back();
    }
    if (output.empty()) {
        return std::nullopt;
    }
    // File names are bytes on Linux; what is not UTF-8 becomes U+FFFD.
    return to_valid_utf8(output);
}

#endif

}  // namespace glintridge
