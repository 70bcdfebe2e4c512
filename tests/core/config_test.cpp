/*
 * Checks how the settings are read, written and recovered: config_from_json turns text into a
 * Config and config_to_json turns it back, while load_config, save_config and load_app_config do
 * the same with files on disk. Two builders supply the texts: default_file holds the exact bytes
 * expected for the defaults, and file_with makes a small valid file that the cases then alter. The
 * file tests share a fixture that gives each one an empty folder and a fixed profile variable,
 * because the default download path, and with it the default bytes, follows the environment. The
 * reader and writer tests work on strings alone.
 */
#include "store/config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "store/json_reader.h"
#include "support/data_folder.h"
#include "support/files.h"
#include "support/platform.h"
#include "test_env.h"

namespace glintridge {
namespace {

namespace fs = std::filesystem;

// The profile folder the tests set, and the default download folder in it: on Windows under
// USERPROFILE with a Hangul user name and backslashes (doubled in JSON), elsewhere under HOME.
#ifdef _WIN32
constexpr const char* kProfileVariable = "USERPROFILE";
// SetUp clears this one, so the default download path can come only from kProfileVariable,
// whatever the machine running the tests has set.
constexpr const char* kOtherVariable = "HOME";
constexpr const char* kProfile = "C:\\Users\\김철수";
constexpr std::string_view kDefaultDownload = "C:\\Users\\김철수\\Downloads\\GlintRidge";
constexpr std::string_view kDefaultDownloadJson =
    R"(C:\\Users\\김철수\\Downloads\\GlintRidge)";
#else
constexpr const char* kProfileVariable = "HOME";
constexpr const char* kOtherVariable = "USERPROFILE";
constexpr const char* kProfile = "/home/tester";
constexpr std::string_view kDefaultDownload = "/home/tester/Downloads/GlintRidge";
// Forward slashes are written unescaped, so the JSON form is the path itself.
constexpr std::string_view kDefaultDownloadJson = kDefaultDownload;
#endif

// What save_config writes for the defaults with the profile folder above.
std::string default_file() {
    // Compared byte for byte, so member order, the two-space indent and the absence of a final
    // line break are all part of what the writer must keep. The raw string is closed and reopened
    // around download_path, the one value that depends on the platform.
    return R"({
  "api_keys": {
    "pixabay": "",
    "pexels": "",
    "unsplash": ""
  },
  "settings": {
    "download_path": ")" + std::string(kDefaultDownloadJson) + R"(",
    "max_per_keyword": 100,
    "create_subfolder": true,
    "auto_translate": true,
    "image_type": "photo",
    "orientation": "all",
    "min_width": 0,
    "min_height": 0,
    "concurrent_downloads": 5,
    "dark_mode": true,
    "open_folder_on_complete": true,
    "notify_on_complete": true
  }
})";
}

// A complete, valid file with `settings_extra` spliced into the settings object and `value`
// standing for max_per_keyword.
std::string file_with(std::string_view value, std::string_view settings_extra = "") {
    // The first line break of the result comes right after the api_keys object. Cases below rely
    // on that: cutting at find("\n") keeps the settings part and lets them put another api_keys
    // line in front. settings_extra goes before download_path, so it must end in a comma, and a
    // member it repeats is met before the regular one.
    return std::string(R"({"api_keys": {"pixabay": "a", "pexels": "b", "unsplash": "c"},
  "settings": {)") +
           std::string(settings_extra) + R"("download_path": "/d", "max_per_keyword": )" +
           std::string(value) +
           R"(, "create_subfolder": false, "auto_translate": true,
    "image_type": "photo", "orientation": "all", "min_width": 0, "min_height": 0,
    "concurrent_downloads": 5, "dark_mode": true, "open_folder_on_complete": true,
    "notify_on_complete": true}})";
}

// SetUp runs before each test and TearDown after it, so no file carries over from one test to the
// next; the environment variables are set anew each time but not restored.
class ConfigFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // folder, and the Hangul part makes every file test go through a path that is not ASCII.
        dir_ = fs::path(::testing::TempDir()) /
               path_from_utf8("config_test_설정_" + std::to_string(test_env::process_id()));
        // A run that was cut short never reached TearDown, and its folder may come back under a
        // reused process id.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        file_ = dir_ / "config.json";
        invalid_ = dir_ / "config.json.invalid";
        test_env::unset(kOtherVariable);
        test_env::set(kProfileVariable, kProfile);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A failed assertion here ends only this helper, not the test that called it; the test is
    // still marked as failed.
    void write(std::string_view bytes) { ASSERT_TRUE(write_file_atomic(file_, bytes)); }
    std::string read(const fs::path& path) { return read_whole_file(path).value_or("<missing>"); }

    fs::path dir_;
    fs::path file_;
    fs::path invalid_;
};

// Loading has a side effect when there is no file: the defaults are returned and also written out.
// Nothing was broken, so no .invalid file may appear.
TEST_F(ConfigFileTest, MissingFileIsCreatedWithTheDefaultBytes) {
    const Config config = load_config(file_);
    EXPECT_EQ(config, default_config());
    EXPECT_EQ(config.settings.download_path, kDefaultDownload);
    EXPECT_EQ(read(file_), default_file());
    EXPECT_FALSE(fs::exists(invalid_));
}

#ifdef _WIN32
// Windows joins with backslashes and reads the wide environment, so a Hangul user name survives.
TEST(DefaultDownloadPath, PrefersUserProfileThenHome) {
    const std::optional<fs::path> none;
    EXPECT_EQ(default_download_path(path_from_utf8("C:\\Users\\김철수"), fs::path(L"D:\\home")),
              "C:\\Users\\김철수\\Downloads\\GlintRidge");
    EXPECT_EQ(default_download_path(none, fs::path(L"D:\\home")), "D:\\home\\Downloads\\GlintRidge");
    // With neither folder known, the result is a fixed relative path with a forward slash, on
    // Windows too, and without the GlintRidge part.
    EXPECT_EQ(default_download_path(none, none), "./downloads");
}

// Removing the variables one by one walks down the fallback order: USERPROFILE, then HOME, then
// the relative folder.
TEST(DefaultDownloadPath, ReadsTheEnvironment) {
    test_env::set("USERPROFILE", "C:\\Users\\김철수");
    test_env::set("HOME", "D:\\home");
    EXPECT_EQ(default_download_path(), "C:\\Users\\김철수\\Downloads\\GlintRidge");
    test_env::unset("USERPROFILE");
    EXPECT_EQ(default_download_path(), "D:\\home\\Downloads\\GlintRidge");
    test_env::unset("HOME");
    EXPECT_EQ(default_download_path(), "./downloads");
}
#else
// The two-argument form takes the folders directly, so the order of preference is checked without
// touching the environment. USERPROFILE wins over HOME here as well, although HOME is the usual
// variable on this platform.
TEST(DefaultDownloadPath, PrefersUserProfileThenHome) {
    const std::optional<fs::path> none;
    EXPECT_EQ(default_download_path(fs::path("/profile"), fs::path("/home/me")),
              "/profile/Downloads/GlintRidge");
    EXPECT_EQ(default_download_path(none, fs::path("/home/me")), "/home/me/Downloads/GlintRidge");
    EXPECT_EQ(default_download_path(none, none), "./downloads");
    EXPECT_EQ(default_download_path(none, path_from_utf8("/home/김철수")),
              "/home/김철수/Downloads/GlintRidge");
}

// Both variables are set first, since earlier tests may have left either in any state. The
// expected path then changes with each one removed.
TEST(DefaultDownloadPath, ReadsTheEnvironment) {
    test_env::set("USERPROFILE", "/profile");
    test_env::set("HOME", "/home/me");
    EXPECT_EQ(default_download_path(), "/profile/Downloads/GlintRidge");
    test_env::unset("USERPROFILE");
    EXPECT_EQ(default_download_path(), "/home/me/Downloads/GlintRidge");
    test_env::unset("HOME");
    EXPECT_EQ(default_download_path(), "./downloads");
}
#endif

// A file is taken whole or not at all: one bad member makes config_from_json return nothing,
// rather than a Config with that member at its default.
TEST(ConfigReader, BrokenFilesGiveNothing) {
    const std::string valid = file_with("100");
    // Shows that the base text is accepted, so that a refusal below comes from the change made to
    // it and not from the base itself.
    ASSERT_TRUE(config_from_json(valid));
    struct Case {
        const char* what;
        std::string text;
    };
    // Numbers must be plain digits that fit 32 bits: 100.0 and 1e2 are refused although their
    // value is 100, and 4294967296 is one more than the largest value. For nesting, the root and
    // settings objects count as two levels, so kMaxJsonNesting - 1 arrays inside them reach one
    // level past the limit. The text of 1 MiB of letters goes over the size limit through the JSON
    // around it.
    const Case cases[] = {
        {"empty", ""},
        {"white space only", " \n"},
        {"not JSON", "hello"},
        {"top level is an array", "[" + valid + "]"},
        {"number as text", file_with("\"100\"")},
        {"null", file_with("null")},
        {"negative", file_with("-1")},
        {"negative zero", file_with("-0")},
        {"fraction", file_with("1.5")},
        {"whole number written as fraction", file_with("100.0")},
        {"exponent", file_with("1e2")},
        {"above 32 bits", file_with("4294967296")},
        {"above 64 bits", file_with("18446744073709551616")},
        {"flag as number", file_with("100", R"("dark_mode": 1, )")},
        {"repeated settings member", file_with("100", R"("max_per_keyword": 5, )")},
        {"repeated member inside an unknown one", file_with("100", R"("x": {"a": 1, "a": 2}, )")},
        {"repeated top-level member", valid.substr(0, valid.size() - 1) + R"(, "settings": {}})"},
        {"repeated key", R"({"api_keys": {"pixabay": "a", "pixabay": "a", "pexels": "b",)"
                         R"( "unsplash": "c"},)" +
                             valid.substr(valid.find("\n"))},
        {"missing settings member",
         [&] {
             // The 18 characters end with the comma. The space after it stays, which is still
             // valid JSON, so only the missing member can cause the refusal.
             std::string t = valid;
             t.erase(t.find(R"("dark_mode": true, )"), 18);
             return t;
         }()},
        {"missing key member",
         [&] {
             // Here the 15 characters include the trailing space; as above, the rest stays well
             // formed.
             std::string t = valid;
             t.erase(t.find(R"("pexels": "b", )"), 15);
             return t;
         }()},
        {"missing settings", R"({"api_keys": {"pixabay": "", "pexels": "", "unsplash": ""}})"},
        {"keys as array", R"({"api_keys": [], )" + valid.substr(valid.find("\n"))},
        {"key as number",
         [&] {
             // The first "a" in quotes is the value of pixabay, so this turns that key into the
             // bare number 7.
             std::string t = valid;
             t.replace(t.find(R"("a")"), 3, "7");
             return t;
         }()},
        {"trailing text", valid + " x"},
        {"second value", valid + "{}"},
        {"trailing comma", valid.substr(0, valid.size() - 2) + ",}}"},
        {"comment", "// settings\n" + valid},
        {"byte order mark after white space", " \xEF\xBB\xBF" + valid},
        {"two byte order marks", "\xEF\xBB\xBF\xEF\xBB\xBF" + valid},
        {"nested past the limit",
         file_with("100", "\"x\": " + std::string(kMaxJsonNesting - 1, '[') +
                              std::string(kMaxJsonNesting - 1, ']') + ", ")},
        {"larger than 1 MiB",
         file_with("100", "\"x\": \"" + std::string(std::size_t{1} << 20, 'a') + "\", ")},
        {"not UTF-8 inside a text", file_with("100", "\"n\": \"\xFF\", ")},
        {"not UTF-8 outside a text", valid + " \xC0"},
        {"lone surrogate escape", file_with("100", R"("n": "\ud800", )")},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(config_from_json(c.text)) << c.what;
    }
}

TEST(ConfigReader, UnknownMembersAreSkippedAtEveryLevel) {
    struct Case {
        const char* what;
        std::string text;
    };
    const std::string valid = file_with("100");
    // Whatever is added must leave the known values as they were. A name counts as repeated only
    // within one object, so pixabay inside settings does not clash with the key of that name. The
    // nesting case uses kMaxJsonNesting - 2 arrays, which with the two objects around them gives
    // exactly the limit.
    const Case cases[] = {
        {"plain", valid},
        {"surrounding white space", " \t\r\n" + valid + "\n\r\t "},
        {"in settings", file_with("100", R"("language": {"nested": [1, {"x": null}]}, )")},
        {"top level", R"({"version": 3, )" + valid.substr(1)},
        {"in keys", R"({"api_keys": {"flickr": "z", "pixabay": "a", "pexels": "b",)"
                    R"( "unsplash": "c"},)" +
                        valid.substr(valid.find("\n"))},
        {"same name in two objects", file_with("100", R"("pixabay": "other", )")},
        // What Windows Notepad writes first.
        {"byte order mark", "\xEF\xBB\xBF" + valid},
        {"nested to the limit",
         file_with("100", "\"x\": " + std::string(kMaxJsonNesting - 2, '[') +
                              std::string(kMaxJsonNesting - 2, ']') + ", ")},
    };
    for (const auto& c : cases) {
        const auto config = config_from_json(c.text);
        ASSERT_TRUE(config) << c.what;
        EXPECT_EQ(config->api_keys, (ApiKeys{"a", "b", "c"})) << c.what;
        EXPECT_EQ(config->settings.download_path, "/d") << c.what;
        EXPECT_FALSE(config->settings.create_subfolder) << c.what;
    }
}

// The reader checks types, not meaning: 0 images, 50 downloads at once or an unfamiliar image type
// come through as written, with no clamping and no replacement.
TEST(ConfigReader, ValuesAreTakenUnchanged) {
    const struct {
        std::string text;
        std::uint32_t max_per_keyword;
    } cases[] = {{"0", 0}, {"100", 100}, {"4294967295", 4294967295u}, {"50000", 50000}};
    for (const auto& c : cases) {
        const auto config = config_from_json(file_with(c.text));
        ASSERT_TRUE(config) << c.text;
        EXPECT_EQ(config->settings.max_per_keyword, c.max_per_keyword);
    }
    std::string odd = file_with("100");
    odd.replace(odd.find(R"("photo")"), 7, R"("panorama")");
    // The length 25 covers the name, the colon, the space and the digit 5; the digit must be
    // included or the result would read 505.
    odd.replace(odd.find(R"("concurrent_downloads": 5)"), 25, R"("concurrent_downloads": 50)");
    const auto config = config_from_json(odd);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->settings.image_type, "panorama");
    EXPECT_EQ(config->settings.concurrent_downloads, 50u);
}

// Values chosen to differ from the default file and to need care in JSON: quotes, backslashes,
// control characters, Hangul and the largest 32-bit number.
Config unusual_config() {
    Config config;
    config.api_keys = {"key \"quoted\"", "back\\slash", "탭\t줄\n끝\x01"};
    config.settings.download_path = R"(C:\Users\김철수\Downloads\GlintRidge)";
    config.settings.max_per_keyword = 4294967295u;
    config.settings.create_subfolder = false;
    config.settings.image_type = "vector";
    config.settings.orientation = "vertical";
    config.settings.min_width = 1920;
    config.settings.min_height = 1080;
    config.settings.concurrent_downloads = 50;
    config.settings.dark_mode = false;
    config.settings.notify_on_complete = false;
    return config;
}

TEST(ConfigWriter, EscapesOnlyWhatJsonRequires) {
    const auto text = config_to_json(unusual_config());
    ASSERT_TRUE(text);
    EXPECT_NE(text->find(R"("pixabay": "key \"quoted\"",)"), std::string::npos);
    EXPECT_NE(text->find(R"("pexels": "back\\slash",)"), std::string::npos);
    EXPECT_NE(text->find(R"("unsplash": "탭\t줄\n끝\u0001")"), std::string::npos);
    EXPECT_NE(text->find(R"("download_path": "C:\\Users\\김철수\\Downloads\\GlintRidge",)"),
              std::string::npos);
    EXPECT_NE(text->find(R"("max_per_keyword": 4294967295,)"), std::string::npos);
    EXPECT_EQ(text->back(), '}');
}

// The writer returns nothing instead of replacing the bad byte, which lets save_config leave the
// existing file alone.
TEST(ConfigWriter, TextThatIsNotUtf8BuildsNoFile) {
    Config config = default_config();
    config.api_keys[ApiSource::Pexels] = "\xFF";
    EXPECT_FALSE(config_to_json(config));
}

// Saving what was just loaded must reproduce the same bytes, so repeated starts and saves cannot
// slowly change a file, for instance by escaping a backslash twice.
TEST_F(ConfigFileTest, RoundTripKeepsEveryValueAndEveryByte) {
    const Config config = unusual_config();
    save_config(config, file_);
    const std::string first = read(file_);
    EXPECT_EQ(first, config_to_json(config).value_or(""));
    const Config loaded = load_config(file_);
    EXPECT_EQ(loaded, config);
    save_config(loaded, file_);
    EXPECT_EQ(read(file_), first);
    EXPECT_FALSE(fs::exists(invalid_));
}

// A Config has no place for members it does not know, so they are accepted on load but lost when
// the file is next written from it.
TEST_F(ConfigFileTest, UnknownMembersAreGoneAfterTheNextSave) {
    write(file_with("100", R"("language": "ko", )"));
    save_config(load_config(file_), file_);
    EXPECT_EQ(read(file_).find("language"), std::string::npos);
}

TEST_F(ConfigFileTest, BrokenFileGivesDefaultsAndIsKeptAside) {
    const std::string broken = file_with("100", R"("dark_mode": false, )");
    write(broken);
    EXPECT_EQ(load_config(file_), default_config());
    EXPECT_EQ(read(invalid_), broken);
    // Nothing overwrites the user's file until a save point is passed.
    EXPECT_EQ(read(file_), broken);

    // A second broken file, cut off in the middle, replaces the earlier copy: there is one
    // .invalid file, and it holds the latest refused content.
    const std::string newer = "{\"api_keys\": {\"pixabay\": \"k\"";
    write(newer);
    load_config(file_);
    EXPECT_EQ(read(invalid_), newer);

    // Saving replaces the broken file itself, and the copy set aside must survive that.
    save_config(default_config(), file_);
    EXPECT_EQ(read(file_), default_file());
    EXPECT_EQ(read(invalid_), newer);
}

TEST_F(ConfigFileTest, SetAsideFilesAreReported) {
    const std::string broken = file_with("100", R"("dark_mode": false, )");
    write(broken);
    LoadedConfig loaded = load_app_config(dir_);
    EXPECT_EQ(loaded.config, default_config());
    ASSERT_TRUE(loaded.set_aside);
    EXPECT_EQ(*loaded.set_aside, (SetAside{file_, invalid_, ""}));
    EXPECT_EQ(set_aside_log_text(*loaded.set_aside),
              "읽을 수 없는 파일을 따로 보관했습니다: " + path_to_utf8(file_) + " → " +
                  path_to_utf8(invalid_));

    // The .invalid file from the first load is still in the folder, yet nothing is reported:
    // set_aside tells what this load did, not what lies on disk.
    write("\xEF\xBB\xBF" + file_with("100"));
    loaded = load_app_config(dir_);
    EXPECT_EQ(loaded.config.api_keys, (ApiKeys{"a", "b", "c"}));
    EXPECT_FALSE(loaded.set_aside);
    // The program itself writes no byte order mark.
    save_config(loaded.config, file_);
    EXPECT_EQ(read(file_).front(), '{');

    // A missing file is a normal first start, not a broken one, so the defaults are written
    // without a report.
    fs::remove(file_);
    loaded = load_app_config(dir_);
    EXPECT_FALSE(loaded.set_aside);
    EXPECT_EQ(read(file_), default_file());
}

// A hostile or broken file of any size is refused before it is read whole: one over 1 MiB is
// moved aside unread (so the next start does not meet it again), one nested deeper than the
// limit is refused while it is checked, without a tree of it ever being built.
TEST_F(ConfigFileTest, OversizedAndDeeplyNestedFilesAreSetAside) {
    const std::string nested = std::string(R"({"x": )") + std::string(std::size_t{8} << 20, '[');
    write(nested);
    LoadedConfig loaded = load_app_config(dir_);
    EXPECT_EQ(loaded.config, default_config());
    ASSERT_TRUE(loaded.set_aside);
    EXPECT_EQ(*loaded.set_aside, (SetAside{file_, invalid_, ""}));
    // Unlike a small broken file, which is copied and stays in place, this one is moved, and the
    // load writes no defaults in its stead.
    EXPECT_FALSE(fs::exists(file_));
    EXPECT_EQ(fs::file_size(invalid_), nested.size());

    // Twice 2^18 brackets make 524288 characters, about half the size limit, so it is the depth
    // and not the size that gets this file refused. The assertion below guards that assumption.
    const std::string deep = file_with(
        "100", "\"x\": " + std::string(std::size_t{1} << 18, '[') +
                   std::string(std::size_t{1} << 18, ']') + ", ");
    ASSERT_LE(deep.size(), std::size_t{1} << 20);
    write(deep);
    loaded = load_app_config(dir_);
    EXPECT_EQ(loaded.config, default_config());
    ASSERT_TRUE(loaded.set_aside);
    EXPECT_EQ(read(invalid_), deep);
}

// The key is not valid UTF-8, so no JSON can be built from this Config, and the file must keep its
// previous content instead of being emptied or cut short.
TEST_F(ConfigFileTest, FailedSaveLeavesTheOldFile) {
    write(default_file());
    Config config = default_config();
    config.api_keys[ApiSource::Pixabay] = "\xFF";
    save_config(config, file_);
    EXPECT_EQ(read(file_), default_file());
    save_config(config, dir_ / "missing" / "config.json");
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

// Finds the folder by looking for the test program beside the returned path, so the names below
// must follow the test executable if it is ever renamed.
TEST(AppFilePath, JoinsTheExecutableFolder) {
    const fs::path path = app_file_path(app_data_folder(), "config.json");
    EXPECT_EQ(path.filename(), "config.json");
#ifdef _WIN32
    EXPECT_TRUE(fs::exists(path.parent_path() / "core_tests.exe"));
#else
    EXPECT_TRUE(fs::exists(path.parent_path() / "core_tests"));
#endif
}

}  // namespace
}  // namespace glintridge
