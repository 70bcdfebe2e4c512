// What GlintRidge.exe carries for Explorer and the loader: its icon in four sizes, its version
// information and its application manifest. Read from the built file as data, never run.
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// The build folder's path as Windows writes it (the loader wants backslashes).
std::wstring windows_path(const char* path) {
    std::wstring wide;
    // The cast goes through unsigned char so that a byte above 0x7F isn't sign-extended where char
    // is signed: 0xE9 becomes 0x00E9, not 0xFFE9.
    for (const char* c = path; *c; ++c) {
        wide.push_back(*c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(*c)));
    }
    return wide;
}

const std::wstring kProgram = windows_path(GLINTRIDGE_PROGRAM);

// Lets ModulePtr release the module on every way out of a test, including the early return of a
// failed ASSERT. unique_ptr doesn't call it for a null handle, so a failed load needs no special
// case.
struct ModuleCloser {
    void operator()(HMODULE module) const { FreeLibrary(module); }
};
using ModulePtr = std::unique_ptr<std::remove_pointer_t<HMODULE>, ModuleCloser>;

// Maps the program without running its code or loading its imports. The handle is good for
// resource calls only, and is null when the file can't be opened, so callers check it first.
ModulePtr load_as_data() {
    return ModulePtr(LoadLibraryExW(kProgram.c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
}

// Takes the type before the name, the reverse of FindResourceW. The bytes are copied out, so the
// result may outlive the module. A missing resource gives an empty string, which callers must tell
// apart from real content.
std::string resource_bytes(HMODULE module, LPCWSTR type, LPCWSTR name) {
    HRSRC found = FindResourceW(module, name, type);
    if (!found) {
        return {};
    }
    HGLOBAL loaded = LoadResource(module, found);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    return data ? std::string(static_cast<const char*>(data), SizeofResource(module, found))
                : std::string();
}

#pragma pack(push, 2)
// The packing matters: the fields add up to 14 bytes, and default alignment would pad that to 16,
// so every entry after the first would be read from the wrong place.
struct GroupIconEntry {
    BYTE width, height, colors, reserved;
    WORD planes, bit_count;
    DWORD bytes;
    WORD id;
};
struct GroupIconHeader {
    WORD reserved, type, count;
};
#pragma pack(pop)

TEST(ProgramResources, IconHasTheFourSizesExplorerAndTheTaskbarUse) {
    const ModulePtr module = load_as_data();
    ASSERT_TRUE(module) << "cannot open the program file: error " << GetLastError();
    const std::string group = resource_bytes(module.get(), RT_GROUP_ICON, MAKEINTRESOURCEW(1));
    ASSERT_GE(group.size(), sizeof(GroupIconHeader));
    const auto* header = reinterpret_cast<const GroupIconHeader*>(group.data());
    // Ties the count to the real length before the loop trusts it: four entries need 6 + 4 * 14 =
    // 62 bytes.
    ASSERT_EQ(group.size(), sizeof(GroupIconHeader) + header->count * sizeof(GroupIconEntry));
    const auto* entries = reinterpret_cast<const GroupIconEntry*>(header + 1);
    std::set<int> sizes;
    for (int i = 0; i < header->count; ++i) {
        // The width is a single byte, which can't hold 256, so the format stores 0 for it.
        const int size = entries[i].width == 0 ? 256 : entries[i].width;
        sizes.insert(size);
        EXPECT_EQ(entries[i].bit_count, 32);
        // Each image is there and loads as an icon of its size.
        const std::string image =
            resource_bytes(module.get(), RT_ICON, MAKEINTRESOURCEW(entries[i].id));
        // Stops the test here, because the entry's length and the image it names must agree before
        // the bytes are decoded. A missing image comes back with size 0.
        ASSERT_EQ(image.size(), entries[i].bytes);
        HICON icon = CreateIconFromResourceEx(
            reinterpret_cast<PBYTE>(const_cast<char*>(image.data())),
            static_cast<DWORD>(image.size()), TRUE, 0x00030000, size, size, 0);
        EXPECT_NE(icon, nullptr) << size << " px";
        if (icon) {
            DestroyIcon(icon);
        }
    }
    // A set ignores order and repeats, so this fails on a missing or an extra size but not on a
    // size listed twice.
    EXPECT_EQ(sizes, (std::set<int>{16, 32, 48, 256}));
}

TEST(ProgramResources, VersionInformationNamesTheProductAndVersion) {
    const DWORD size = GetFileVersionInfoSizeW(kProgram.c_str(), nullptr);
    ASSERT_GT(size, 0u);
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(kProgram.c_str(), 0, size, info.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The root block holds the fixed numeric fields. The pointer returned leads into `info`, so
    // the buffer must stay alive and unchanged while it is used.
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    // MAKELONG takes the low word first, so (3, 2) is 0x00020003: major 2, minor 3. With the zero
    // low half it agrees with the "2.3.0" strings below, and a version change has to touch both.
    EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(3, 2));
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(3, 2));
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
    const struct {
        const wchar_t* key;
        const wchar_t* value;
    } strings[] = {
        {L"ProductName", L"GlintRidge"},
        {L"ProductVersion", L"2.3.0"},
        {L"FileVersion", L"2.3.0"},
        {L"OriginalFilename", L"GlintRidge.exe"},
    };
    for (const auto& row : strings) {
        wchar_t* value = nullptr;
        // The string table is found by its language and code page, so this part of the path must
        // match the block the resource was built with.
        const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + row.key;
        ASSERT_TRUE(VerQueryValueW(info.data(), path.c_str(), reinterpret_cast<void**>(&value),
                                   &length))
            << "no " << std::string(path.begin(), path.end());
        // The wstring makes this compare text; two plain pointers would be compared by address.
        EXPECT_EQ(std::wstring(value), row.value);
    }
}

TEST(ProgramResources, ManifestAsksForUtf8PerMonitorDpiAndCommonControls6) {
    const ModulePtr module = load_as_data();
    ASSERT_TRUE(module);
    const std::string manifest = resource_bytes(module.get(), RT_MANIFEST,
                                                CREATEPROCESS_MANIFEST_RESOURCE_ID);
    ASSERT_FALSE(manifest.empty());
    // The first two literals have no comma between them and join into one part. Each part is
    // matched as exact text, so even different spacing or attribute order in the manifest fails.
    for (const char* part : {
             "<activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">"
             "UTF-8</activeCodePage>",
             ">PerMonitorV2, PerMonitor</dpiAwareness>",
             ">true/pm</dpiAware>",
             "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
             "<requestedExecutionLevel level=\"asInvoker\"",
         }) {
        EXPECT_NE(manifest.find(part), std::string::npos) << part;
    }
}

}  // namespace
