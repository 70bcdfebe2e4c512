// Stands in for a document's handler in the Windows shell tests: writes the number of arguments
// it got and then each argument, one per line in UTF-8, to shell_probe.args beside itself.
#include <windows.h>

#include <string>

namespace {

std::string utf8(const wchar_t* text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? static_cast<std::size_t>(n) : 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    out.pop_back();
    return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::wstring path(MAX_PATH * 4, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    path.resize(path.find_last_of(L'\\') + 1);
    std::string text = std::to_string(argc - 1) + "\n";
    for (int i = 1; i < argc; ++i) {
        text += utf8(argv[i]) + "\n";
    }
    // Written under another name and renamed, so the test never reads half of it.
    const std::wstring temp = path + L"shell_probe.args.tmp";
    const HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return 1;
    }
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
    return MoveFileExW(temp.c_str(), (path + L"shell_probe.args").c_str(),
                       MOVEFILE_REPLACE_EXISTING)
               ? 0
               : 1;
}
