/*
 * Checks the help page at two levels. The first tests call the text functions and the service
 * table directly, with no window. The page tests then build a UiHarness, open the page through its
 * rail label and look widgets up by the labels recorded in the last frame. They remove the app
 * files before building the harness and again at the end, so neither saved settings nor history
 * carry over between tests.
 */
#include "pages/help_page.h"

#include <gtest/gtest.h>

#include "harness.h"
#include "pages/service_guide.h"
#include "stand_in_launchers.h"

namespace glintridge {
namespace {

using testing::UiHarness;

TEST(HelpTexts, KeyGuideStepsNameTheDomainTwice) {
    EXPECT_EQ(key_guide_steps(ApiSource::Pixabay),
              "pixabay.com 가입 (구글 가능) → pixabay.com/api/docs 이동 → 'Your API Key' 복사");
    EXPECT_EQ(key_guide_steps(ApiSource::Pexels),
              "pexels.com 가입 → pexels.com/api/new 이동 → 설명 입력 → 'Generate Key' 클릭 → "
              "키 복사");
    EXPECT_EQ(key_guide_steps(ApiSource::Unsplash),
              "unsplash.com 가입 → unsplash.com/developers → 'New Application' 생성 → Access Key "
              "복사 (Secret Key 아님!)");
}

TEST(HelpTexts, KeyPagesAreHttpsOnTheServicesOwnSites) {
    // Indexed by the numeric value of ApiSource, so the order here has to follow the enum: the
    // entry at 0 belongs to the source whose value is 0. Reordering the enum without this list
    // makes the suffix check below fail.
    const char* paths[] = {"/api/docs/", "/api/new/", "/oauth/applications"};
    for (const ApiSource source : kAllSources) {
        const ServiceGuide& g = service_guide(source);
        EXPECT_TRUE(g.key_page.starts_with("https://")) << source_id(source);
        EXPECT_NE(g.key_page.find(g.domain), std::string_view::npos) << source_id(source);
        EXPECT_TRUE(g.key_page.ends_with(paths[static_cast<std::size_t>(source)]))
            << source_id(source);
    }
}

TEST(HelpTexts, ProgramInformation) {
    EXPECT_EQ(program_title(), "GlintRidge v2.3.0");
    EXPECT_EQ(credit_line(), "개발: " + std::string(kMaker.name));
    EXPECT_EQ(mail_target(), "mailto:" + std::string(kMaker.email));
    EXPECT_TRUE(kMaker.web.starts_with("https://"));
}

TEST(HelpPage, DrawsEveryBlockTheSameWayInBothThemes) {
    testing::remove_app_files();
    UiHarness ui;
    ASSERT_TRUE(ui.click_item("도움말"));
    const char* texts[] = {
        "사용 가이드",
        "빠른 시작",
        "키워드 입력",
        "다운로드 시작",
        "주요 기능",
        "⬇ 다운로드",
        "🌐 자동 번역",
        "⭐ API 키 발급",
        "열기##pixabay",
        "열기##pexels",
        "열기##unsplash",
        "단축키 & 팁",
        "Esc",
        "키워드 이름으로 자동 분류 저장",
        "GlintRidge v2.3.0",
        kMaker.rights.data(),
    };
    for (const char* text : texts) {
        EXPECT_TRUE(ui.item(text).has_value()) << text;
    }
    ui.frame();  // the scroll bar shows from the second frame on
    // Kept as a copy because every frame clears the recorded items; this is the dark theme's
    // position, to be compared after the switch.
    const ImRect dark_open = *ui.item("열기##unsplash");
    ui.state().config.settings.dark_mode = false;
    ui.frame(2);
    for (const char* text : texts) {
        EXPECT_TRUE(ui.item(text).has_value()) << text;
    }
    // The comparison is exact: a theme may change colours, but a button that moves by even a
    // fraction of a pixel fails.
    EXPECT_EQ(ui.item("열기##unsplash")->Min.x, dark_open.Min.x);
    EXPECT_EQ(ui.item("열기##unsplash")->Min.y, dark_open.Min.y);
    testing::remove_app_files();
}

TEST(HelpPage, ButtonsAndLinksHandTheirTargetsToTheShell) {
    testing::remove_app_files();
    // Declared before the harness, so it is in place for every click and, as locals are destroyed
    // in reverse order, outlives the window.
    testing::StandInLaunchers launchers;
    // Tall enough to show the whole page without scrolling.
    UiHarness ui(ImVec2(1080, 1600));
    ASSERT_TRUE(ui.click_item("도움말"));
    // Filled in the order of the clicks, so the final comparison also catches a target opened
    // twice, left out or out of turn.
    std::vector<std::string> expected;
    for (const ApiSource source : kAllSources) {
        ASSERT_TRUE(ui.click_item("열기##" + std::string(source_id(source)))) << source_id(source);
        expected.emplace_back(service_guide(source).key_page);
    }
    ASSERT_TRUE(ui.click_item(kMaker.web));
    // The label is the bare address, while the target handed over is mail_target(), which puts
    // "mailto:" in front of it.
    ASSERT_TRUE(ui.click_item(kMaker.email));
    expected.push_back(std::string(kMaker.web));
    expected.push_back(mail_target());
    EXPECT_EQ(launchers.opened(), expected);
    testing::remove_app_files();
}

}  // namespace
}  // namespace glintridge
