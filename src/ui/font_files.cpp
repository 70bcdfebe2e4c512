#include "ui/font_files.h"

#ifdef _WIN32
#include <shlobj.h>
#include <windows.h>

#include <array>
#include <fstream>
#else
#include <fontconfig/fontconfig.h>

#include <memory>
#include <string>
#endif

namespace glintridge {

#ifdef _WIN32

namespace {

bool readable(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return static_cast<bool>(in);
}

// The system's font folder, as the shell names it; the Windows folder's Fonts when the shell
// cannot tell.
std::filesystem::path system_font_folder() {
    PWSTR folder = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_Fonts, 0, nullptr, &folder);
    std::filesystem::path path;
    if (SUCCEEDED(result) && folder != nullptr) {
        path = folder;
    }
    // Freed whatever the result: the call may allocate even when it fails.
    CoTaskMemFree(folder);
    if (path.empty()) {
        wchar_t windows[MAX_PATH];
        const UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
        if (length > 0 && length < MAX_PATH) {
            path = std::filesystem::path(windows) / L"Fonts";
        }
    }
    return path;
}

// `folder`/`name` when that file can be read; empty otherwise.
std::filesystem::path readable_font(const std::filesystem::path& folder, const wchar_t* name) {
    if (folder.empty()) {
        return {};
    }
    std::filesystem::path path = folder / name;
    return readable(path) ? path : std::filesystem::path();
}

}  // namespace

FontFiles find_font_files() {
    struct Family {
        const wchar_t* regular;
        const wchar_t* bold;
    };
    // Tried in this order; the first readable one serves, the rest are not looked at.
    constexpr std::array<Family, 3> families{{
        {L"malgun.ttf", L"malgunbd.ttf"},
        {L"NanumGothic.ttf", L"NanumGothicBold.ttf"},
        {L"segoeui.ttf", L"segoeuib.ttf"},
    }};
    const std::filesystem::path folder = system_font_folder();
    FontFiles files;
    for (const Family& family : families) {
        const std::filesystem::path path = readable_font(folder, family.regular);
        if (!path.empty()) {
            files.regular = path;
            files.bold = readable_font(folder, family.bold);
            break;
        }
    }
    files.symbols = readable_font(folder, L"seguisym.ttf");
    files.emoji = readable_font(folder, L"seguiemj.ttf");
    return files;
}

#else

namespace {

struct ConfigCloser {
    void operator()(FcConfig* config) const { FcConfigDestroy(config); }
};
struct PatternCloser {
    void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
using ConfigPtr = std::unique_ptr<FcConfig, ConfigCloser>;
using PatternPtr = std::unique_ptr<FcPattern, PatternCloser>;

// The file fontconfig picks for `query`, only when that file really has `probe` (fontconfig
// answers every query with some font, covering or not) and, when asked, is bold.
std::filesystem::path match(FcConfig* config, const char* query, FcChar32 probe,
                            bool want_bold = false) {
    PatternPtr pattern(FcNameParse(reinterpret_cast<const FcChar8*>(query)));
    if (!pattern) {
        return {};
    }
    FcConfigSubstitute(config, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    PatternPtr found(FcFontMatch(config, pattern.get(), &result));
    if (!found || result != FcResultMatch) {
        return {};
    }
    FcCharSet* charset = nullptr;
    if (FcPatternGetCharSet(found.get(), FC_CHARSET, 0, &charset) != FcResultMatch ||
        !FcCharSetHasChar(charset, probe)) {
        return {};
    }
    int weight = 0;
    if (want_bold && (FcPatternGetInteger(found.get(), FC_WEIGHT, 0, &weight) != FcResultMatch ||
                      weight < FC_WEIGHT_BOLD)) {
        return {};
    }
    FcChar8* file = nullptr;
    if (FcPatternGetString(found.get(), FC_FILE, 0, &file) != FcResultMatch || !file) {
        return {};
    }
    return std::filesystem::path(reinterpret_cast<const char*>(file));
}

}  // namespace

FontFiles find_font_files() {
    FontFiles files;
    ConfigPtr config(FcInitLoadConfigAndFonts());
    if (!config) {
        return files;
    }
    constexpr FcChar32 kGa = 0xAC00;  // 가
    files.regular = match(config.get(), ":lang=ko", kGa);
    if (!files.regular.empty()) {
        files.bold = match(config.get(), ":lang=ko:weight=bold", kGa, true);
        if (files.bold == files.regular) {
            files.bold.clear();
        }
    }
    files.symbols = match(config.get(), "sans-serif", 0x2713);  // ✓
    files.emoji = match(config.get(), "emoji:color=true", 0x1F36F);  // 🍯
    return files;
}

#endif

}  // namespace glintridge
