/*
 * Draws the settings, history and help pages in an 860 by 600 window and checks that chosen items
 * end inside the page's clip edge. The config and history are saved to disk before the harness
 * starts, because labels looked up later contain their values. Each row then opens a page, sets
 * its tab, draws, and compares item rectangles with the edge.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <imgui_internal.h>

#include "harness.h"
#include "store/history.h"
#include "pages/help_page.h"
#include "pages/settings_page.h"

namespace glintridge {
namespace {

using testing::UiHarness;

// The right edge of the page's scroll area, inside its scroll bar: what a page draws beyond it
// is cut off.
float page_right_edge() {
    // Takes the first active child window in ImGui's list. If there is none, the 0 returned below
    // fails the test's 600-pixel check instead of passing as an edge.
    for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
        if (window->Active && (window->Flags & ImGuiWindowFlags_ChildWindow)) {
            return window->InnerClipRect.Max.x;
        }
    }
    return 0;
}

class PagesLayoutTest : public ::testing::Test {
  protected:
    void SetUp() override { testing::remove_app_files(); }
    void TearDown() override { testing::remove_app_files(); }
};

// At the smallest window the rightmost item of every page and tab stays inside the page.
TEST_F(PagesLayoutTest, NothingIsCutOffAtTheSmallestWindow) {
    Config config = default_config();
    config.settings.download_path =
        "/home/사용자/아주/긴/폴더/이름이/여러/번/이어지는/다운로드/경로/GlintRidge/사진/모음";
    save_config(config, config_path(testing::data_folder()));
    DownloadHistory h;
    h.records.push_back({"아주 긴 키워드 이름이 표의 칸을 넘어가는 경우 sunset beach panorama",
                         "2025-03-01 14:07", 1000, 0, "일부", "/tmp"});
    h.total_downloaded = 123456789;
    // Nine digits make the counter's label long; the history row below looks it up as 987654321회
    // 중복차단.
    h.total_duplicates_blocked = 987654321;
    h.overwrite(testing::data_file("history.json"));

    UiHarness ui(ImVec2(860, 600));
    const struct {
        const char* nav;
        int tab;
        std::vector<std::string> items;
    } pages[] = {
        {"설정", ApiKeyTab, {"보기##show0", "등록 방법##unsplash", "저장##keys"}},
        {"설정", DownloadTab, {"##max_per_keyword", "영문 자동 번역"}},
        {"설정", GeneralTab, {"변경##path", config.settings.download_path}},
        {"히스토리", 0, {"폴더##row0", "987654321회 중복차단", "히스토리 초기화"}},
        {"도움말", 0, {"열기##pixabay", "열기##unsplash", kMaker.rights.data()}},
    };
    for (const auto& page : pages) {
        ASSERT_TRUE(ui.click_item(page.nav)) << page.nav;
        ui.state().settings.tab = page.tab;
        // The tab was written straight into the state, so frames must be drawn before the item
        // rectangles belong to it.
        ui.frame(2);
        const float right = page_right_edge();
        ASSERT_GT(right, 600) << page.nav;
        for (const std::string& label : page.items) {
            const auto rect = ui.item(label);
            ASSERT_TRUE(rect.has_value()) << label;
            EXPECT_LE(rect->Max.x, right) << label;
        }
    }
}

}  // namespace
}  // namespace glintridge
