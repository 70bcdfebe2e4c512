/*
 * Tests the settings page at two levels: helper functions called directly, and the page driven
 * through UiHarness. Edits go into ui.state() first and reach config.json when a save button is
 * clicked, so many tests compare the state with saved_config() before and after that click. A
 * config that a test wants loaded must be saved before the harness is built. Tests that open links
 * or folder dialogs also hold a StandInLaunchers, which puts scripts in place of the desktop's
 * programs.
 */
#include "pages/settings_page.h"

#include "store/search_cache.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <string>

#include "store/config.h"
#include "harness.h"
#include "pages/service_guide.h"
#include "stand_in_launchers.h"
#include "support/data_folder.h"
#include "support/files.h"
#include "support/platform.h"

namespace glintridge {
namespace {

using testing::UiHarness;

// Reads config.json afresh from disk, so it shows what was saved and not what the window holds. A
// missing or unreadable file gives Config{}, so a check for a default value also passes when no
// file has been written yet.
Config saved_config() {
    const auto text = read_whole_file(testing::data_file("config.json"));
    return config_from_json(text.value_or("")).value_or(Config{});
}

TEST(TakeKeyInputs, StoresTrimmedKeysAndSwitchesTheirServicesOn) {
    struct Case {
        const char* name;
        std::string stored;
        std::string input;
        bool toggle_before;
        std::string stored_after;
        bool toggle_after;
    };
    // Trimming covers spaces, tabs and the no-break space (bytes C2 A0) that can come along with
    // text copied from a web page. An input that is empty after trimming changes neither the key
    // nor the toggle. Any other input stores the key and turns the toggle on, even when the key
    // equals the stored one, as in the last row.
    const Case cases[] = {
        {"pasted with spaces", "", "  abc123  ", false, "abc123", true},
        {"pasted with a tab and a no-break space", "", "\tabc\xC2\xA0", false, "abc", true},
        {"replaces the stored key", "old", "new", true, "new", true},
        {"emptied field keeps the key", "old", "", true, "old", true},
        {"spaces only keep the key", "old", "   ", true, "old", true},
        {"emptied field leaves the toggle off", "old", "", false, "old", false},
        {"switched off elsewhere, on again", "abc", "abc", false, "abc", true},
    };
    for (const Case& c : cases) {
        for (const ApiSource service : kAllSources) {
            AppState state;
            state.data_folder = testing::data_folder();
            state.config.api_keys[service] = c.stored;
            state.download.use_source[service] = c.toggle_before;
            state.settings.key_inputs[service] = c.input;
            take_key_inputs(state.settings, state.config.api_keys, state.download);
            EXPECT_EQ(state.config.api_keys[service], c.stored_after)
                << c.name << ", service " << source_id(service);
            EXPECT_EQ(state.download.use_source[service], c.toggle_after)
                << c.name << ", service " << source_id(service);
            // The other services are left alone.
            for (const ApiSource other : kAllSources) {
                if (other != service) {
                    EXPECT_EQ(state.config.api_keys[other], "") << c.name;
                    EXPECT_FALSE(state.download.use_source[other]) << c.name;
                }
            }
        }
    }
}

TEST(TakeKeyInputs, EachServiceHasItsOwnKeyAndToggle) {
    AppState state;
    state.data_folder = testing::data_folder();
    // One call takes the three fields together. Different letters make a mix-up between services
    // show, which equal keys would hide.
    state.settings.key_inputs = {"a", "b", "c"};
    take_key_inputs(state.settings, state.config.api_keys, state.download);
    EXPECT_EQ(state.config.api_keys, (ApiKeys{"a", "b", "c"}));
    EXPECT_TRUE(state.download.use_source[ApiSource::Pixabay]);
    EXPECT_TRUE(state.download.use_source[ApiSource::Pexels]);
    EXPECT_TRUE(state.download.use_source[ApiSource::Unsplash]);
}

TEST(SettingsTexts, BadgeToggleAndSignUpSteps) {
    EXPECT_EQ(key_badge_text(true), "연결됨");
    EXPECT_EQ(key_badge_text(false), "미설정");
    // The label names what a click will do, not the current state: a hidden key offers 보기 and a
    // visible one offers 숨김.
    EXPECT_EQ(key_visibility_text(false), "보기");
    EXPECT_EQ(key_visibility_text(true), "숨김");
    // Whitespace alone does not count as a key, which matches the trimming in take_key_inputs.
    EXPECT_TRUE(key_entered(" k "));
    EXPECT_FALSE(key_entered(" \t"));
    EXPECT_EQ(service_subtitle(ApiSource::Pixabay), "무료 · 100회/분");
    EXPECT_EQ(service_subtitle(ApiSource::Pexels), "무료 · 200회/시간");
    EXPECT_EQ(service_subtitle(ApiSource::Unsplash), "무료 · 50회/시간");
    EXPECT_EQ(registration_steps(ApiSource::Pixabay),
              "1. pixabay.com 회원가입\n2. pixabay.com/api/docs 접속\n"
              "3. 페이지 중간 'Your API Key' 복사");
    EXPECT_EQ(registration_steps(ApiSource::Pexels),
              "1. pexels.com 회원가입\n2. pexels.com/api/new 접속\n"
              "3. 'Create a new API Key' 클릭\n4. 생성된 키 복사");
    EXPECT_EQ(registration_steps(ApiSource::Unsplash),
              "1. unsplash.com 회원가입\n2. unsplash.com/developers 접속\n"
              "3. 'New Application' 생성\n4. 'Access Key' 복사");
}

TEST(ClampDownloadSettings, PullsStoredValuesToTheSliderBounds) {
    // The bounds are 1 to 10 for concurrent downloads and 10 to 1000 per keyword, and values on a
    // bound stay as they are. The row with 4294967295, the largest 32-bit value, guards against a
    // conversion to signed: it would turn into -1 and be pulled to the lower bound instead of the
    // upper.
    const struct {
        std::uint32_t concurrent, per_keyword, want_concurrent, want_per_keyword;
    } rows[] = {
        {5, 100, 5, 100}, {0, 0, 1, 10},        {50, 5000, 10, 1000},
        {1, 10, 1, 10},   {10, 1000, 10, 1000}, {4294967295u, 4294967295u, 10, 1000},
    };
    for (const auto& r : rows) {
        Settings s;
        s.concurrent_downloads = r.concurrent;
        s.max_per_keyword = r.per_keyword;
        clamp_download_settings(s);
        EXPECT_EQ(s.concurrent_downloads, r.want_concurrent) << r.concurrent;
        EXPECT_EQ(s.max_per_keyword, r.want_per_keyword) << r.per_keyword;
    }
}

// Removing the app files on both sides of a test matters here because saved_config() reads a real
// file. A config left by another test would look like a save made by this one.
class SettingsPageTest : public ::testing::Test {
  protected:
    void SetUp() override { testing::remove_app_files(); }
    void TearDown() override { testing::remove_app_files(); }
};

TEST_F(SettingsPageTest, TabsSwitchAndTheTabSurvivesOtherPages) {
    UiHarness ui;
    ASSERT_TRUE(ui.click_item("설정"));
    EXPECT_TRUE(ui.item("##key0").has_value());
    ASSERT_TRUE(ui.click_item("다운로드##tab"));
    EXPECT_EQ(ui.state().settings.tab, DownloadTab);
    // The open tab alone is drawn, so the slider being there and the key field being gone together
    // prove the switch.
    EXPECT_TRUE(ui.item("##concurrent_downloads").has_value());
    EXPECT_FALSE(ui.item("##key0").has_value());
    ASSERT_TRUE(ui.click_item("히스토리"));
    ASSERT_TRUE(ui.click_item("설정"));
    // The tab is kept in the state, not in the page, so going to the history page and back does
    // not reset it to the key tab.
    EXPECT_EQ(ui.state().settings.tab, DownloadTab);
    EXPECT_TRUE(ui.item("##concurrent_downloads").has_value());
    ASSERT_TRUE(ui.click_item("일반##tab"));
    EXPECT_EQ(ui.state().settings.tab, GeneralTab);
    EXPECT_TRUE(ui.item("다크 모드").has_value());
    ASSERT_TRUE(ui.click_item("API 키##tab"));
    EXPECT_EQ(ui.state().settings.tab, ApiKeyTab);
}

TEST_F(SettingsPageTest, PastedKeyIsTakenAtOnceAndSavedOnlyBySave) {
    UiHarness ui;
    ASSERT_TRUE(ui.click_item("설정"));
    ASSERT_TRUE(ui.click_item("##key0"));
    ui.type_text("  pix-key  ");
    // Gives the page one more frame to take the typed text into the config. No save is needed for
    // the key to work in this session.
    ui.frame();
    EXPECT_EQ(ui.state().config.api_keys[ApiSource::Pixabay], "pix-key");
    EXPECT_TRUE(ui.state().download.use_source[ApiSource::Pixabay]);
    // The file must still lack the key at this point, otherwise the check after the save click
    // would prove nothing.
    EXPECT_EQ(saved_config().api_keys[ApiSource::Pixabay], "");
    ASSERT_TRUE(ui.click_item("저장##keys"));
    EXPECT_EQ(saved_config().api_keys[ApiSource::Pixabay], "pix-key");
}

TEST_F(SettingsPageTest, EmptiedFieldKeepsTheStoredKey) {
    // Written before the harness exists, because the key fields are filled from the config that is
    // loaded at start.
    Config config = default_config();
    config.api_keys[ApiSource::Pexels] = "stored";
    save_config(config, config_path(testing::data_folder()));
    UiHarness ui;
    ASSERT_TRUE(ui.click_item("설정"));
    EXPECT_EQ(ui.state().settings.key_inputs[ApiSource::Pexels], "stored");
    // Empties the field behind the widget's back, and the frame lets the page react. Neither the
    // frame nor the save may pass the empty text on, so clearing the field is not a way to delete
    // a key.
    ui.state().settings.key_inputs[ApiSource::Pexels].clear();
    ui.frame();
    ASSERT_TRUE(ui.click_item("저장##keys"));
    EXPECT_EQ(ui.state().config.api_keys[ApiSource::Pexels], "stored");
    EXPECT_EQ(saved_config().api_keys[ApiSource::Pexels], "stored");
}

TEST_F(SettingsPageTest, KeysStartMaskedAndTheButtonFlipsThem) {
    UiHarness ui;
    ASSERT_TRUE(ui.click_item("설정"));
    EXPECT_EQ(ui.state().settings.key_visible, (PerSource<bool>{false, false, false}));
    // The number after show is the service's position, so 2 is Unsplash, and the other two keys
    // must stay masked.
    ASSERT_TRUE(ui.click_item("보기##show2"));
    // The button's label changes with the state. A redraw is needed before it can be found under
    // its new name 숨김.
    ui.frame();
    EXPECT_EQ(ui.state().settings.key_visible, (PerSource<bool>{false, false, true}));
    ASSERT_TRUE(ui.click_item("숨김##show2"));
    EXPECT_FALSE(ui.state().settings.key_visible[ApiSource::Unsplash]);
}

TEST_F(SettingsPageTest, DownloadTabClampsStoredValuesAndSaves) {
    Config config = default_config();
    config.settings.concurrent_downloads = 50;
    config.settings.max_per_keyword = 3;
    save_config(config, config_path(testing::data_folder()));
    UiHarness ui;
    // Loading keeps the stored 50, and so does opening the page on its key tab. Clamping happens
    // when the download tab is drawn: 50 becomes 10, and 3 becomes 10. Only concurrent_downloads
    // is checked beforehand, since the search options clamp the per-keyword maximum as well when
    // they are drawn.
    EXPECT_EQ(ui.state().config.settings.concurrent_downloads, 50u);
    ASSERT_TRUE(ui.click_item("설정"));
    EXPECT_EQ(ui.state().config.settings.concurrent_downloads, 50u);
    ASSERT_TRUE(ui.click_item("다운로드##tab"));
    EXPECT_EQ(ui.state().config.settings.concurrent_downloads, 10u);
    EXPECT_EQ(ui.state().config.settings.max_per_keyword, 10u);
    ASSERT_TRUE(ui.click_item("키워드별 하위폴더"));
    EXPECT_FALSE(ui.state().config.settings.create_subfolder);
    // The checkbox has changed the state alone, so the file keeps its old value until the save
    // click.
    EXPECT_TRUE(saved_config().settings.create_subfolder);
    ASSERT_TRUE(ui.click_item("저장##download"));
    const Config saved = saved_config();
    EXPECT_FALSE(saved.settings.create_subfolder);
    EXPECT_EQ(saved.settings.concurrent_downloads, 10u);
}

TEST_F(SettingsPageTest, DarkModeFollowsNextFrameButReachesTheFileOnlyOnSave) {
    UiHarness ui;
    ASSERT_TRUE(ui.click_item("설정"));
    ASSERT_TRUE(ui.click_item("일반##tab"));
    ASSERT_TRUE(ui.click_item("다크 모드"));
    // The click changes the setting at once, while applied_dark_mode, the theme in use, catches up
    // in the next frame. The file still says dark until the save.
    EXPECT_FALSE(ui.state().config.settings.dark_mode);
    ui.frame();
    EXPECT_FALSE(ui.state().applied_dark_mode);
    EXPECT_TRUE(saved_config().settings.dark_mode);
    ASSERT_TRUE(ui.click_item("저장##general"));
    EXPECT_FALSE(saved_config().settings.dark_mode);
}

TEST_F(SettingsPageTest, GeneralTabShowsTheSearchCacheAndEmptiesIt) {
    const std::filesystem::path cache = testing::data_file("search-cache");
    // Fills the cache folder through a separate SearchCache before the window starts, so the page
    // has to find the size on disk and not in an object of its own.
    SearchCache kept(cache);
    ASSERT_TRUE(kept.store("pixabay?q=cat", std::string(2048, 'x'), SearchCache::Clock::now()));
    UiHarness ui;
    ASSERT_TRUE(ui.click_item("설정"));
    ASSERT_TRUE(ui.click_item("일반##tab"));
    ui.frame();
    EXPECT_TRUE(ui.item(search_cache_text(search_cache_size(cache))).has_value());
    // A lower bound, because an entry may take more room on disk than its 2048 bytes of content.
    EXPECT_GE(search_cache_size(cache), 2048u);
    ASSERT_TRUE(ui.click_item("검색 캐시 비우기"));
    // The size text is an item label, so it needs a redraw before the text for 0 can be found.
    ui.frame();
    EXPECT_EQ(search_cache_size(cache), 0u);
    EXPECT_TRUE(ui.item(search_cache_text(0)).has_value());
}

TEST_F(SettingsPageTest, LinksOfEachCardOpenThatServicesKeyPage) {
    testing::StandInLaunchers launchers;
    UiHarness ui;
    ASSERT_TRUE(ui.click_item("설정"));
    std::vector<std::string> expected;
    for (const ApiSource source : kAllSources) {
        // Both links of a card lead to the same key page, so each service adds its page twice. The
        // order of the clicks is checked along with the targets.
        for (const char* link : {"사이트 열기##", "등록 방법##"}) {
            ASSERT_TRUE(ui.click_item(link + std::string(source_id(source))))
                << link << source_id(source);
            expected.emplace_back(service_guide(source).key_page);
        }
    }
    EXPECT_EQ(launchers.opened(), expected);
}

TEST_F(SettingsPageTest, PickedFolderStaysInMemoryUntilSave) {
    testing::StandInLaunchers launchers;
    UiHarness ui;
    const std::string before = ui.state().config.settings.download_path;
    ASSERT_TRUE(ui.click_item("설정"));
    ASSERT_TRUE(ui.click_item("일반##tab"));

    ASSERT_TRUE(ui.click_item("변경##path"));
    EXPECT_EQ(ui.state().config.settings.download_path, before);

    // Spaces, an ampersand and Korean letters would be split or garbled by careless handling of
    // the dialog's output.
    const std::string chosen = "/tmp/새 폴더 & 사진";
    launchers.dialog_chooses(chosen);
    ASSERT_TRUE(ui.click_item("변경##path"));
    EXPECT_EQ(ui.state().config.settings.download_path, chosen);
    EXPECT_EQ(saved_config().settings.download_path, before);

    ASSERT_TRUE(ui.click_item("저장##general"));
    EXPECT_EQ(saved_config().settings.download_path, chosen);
}

TEST_F(SettingsPageTest, GeneralTabNamesTheDataFolderAndOpensIt) {
    testing::StandInLaunchers launchers;
    UiHarness ui;
    ui.state().data_folder = path_from_utf8("/home/사용자/.local/share/glintridge");
    ASSERT_TRUE(ui.click_item("설정"));
    ASSERT_TRUE(ui.click_item("일반##tab"));
    EXPECT_EQ(data_folder_text(ui.state().data_folder),
              "데이터 폴더: /home/사용자/.local/share/glintridge");
    ASSERT_TRUE(ui.click_item("열기##data"));
    EXPECT_EQ(launchers.opened(),
              std::vector<std::string>{"/home/사용자/.local/share/glintridge"});
    // The program's own choice: this test's executable folder is writable, so it stays there.
    EXPECT_EQ(AppState().data_folder, executable_folder());
}

}  // namespace
}  // namespace glintridge
