#include "ui/fonts.h"

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <utility>

#include "harness.h"
#include "store/history.h"
#include "support/files.h"
#include "ui/widgets.h"
#include "ui/font_files.h"

namespace glintridge {
namespace {

// Each test has a fresh ImGui context, made current, with the program's fonts installed and
// no settings file (the tests run in whatever folder they are started from).
class Fonts : public ::testing::Test {
  protected:
    void SetUp() override {
        if (find_font_files().regular.empty()) {
            GTEST_SKIP() << "no Hangul font on this machine";
        }
        context_ = ImGui::CreateContext();
        ImGui::GetIO().IniFilename = nullptr;
        install_fonts(ImGui::GetIO());
    }
    void TearDown() override {
        if (context_) {
            ImGui::DestroyContext(context_);
        }
    }

  private:
    ImGuiContext* context_ = nullptr;
};

// The glyph of the first character of `utf8` at a size, built with it.
const ImFontGlyph* glyph(const char* utf8, float size, bool bold) {
    ImGuiIO& io = ImGui::GetIO();
    ui_font(size, bold);
    refresh_fonts(io);
    want_text(utf8, ui_font(size, bold));
    refresh_fonts(io);
    unsigned int code = 0;
    ImTextCharFromUtf8(&code, utf8, utf8 + std::strlen(utf8));
    return ui_font(size, bold)->FindGlyphNoFallback(static_cast<ImWchar>(code));
}

// Columns of the glyph's box that hold at least one pixel of half coverage or more, and the
// box's width.
std::pair<int, int> inked_columns(const ImFontGlyph& g) {
    unsigned char* pixels = nullptr;
    int w = 0;
    int h = 0;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    const int x0 = static_cast<int>(g.U0 * w + 0.5f);
    const int x1 = static_cast<int>(g.U1 * w + 0.5f);
    const int y0 = static_cast<int>(g.V0 * h + 0.5f);
    const int y1 = static_cast<int>(g.V1 * h + 0.5f);
    int inked = 0;
    for (int x = x0; x < x1; ++x) {
        int most = 0;
        for (int y = y0; y < y1; ++y) {
            most = std::max<int>(most, pixels[(static_cast<std::size_t>(y) * w + x) * 4 + 3]);
        }
        inked += most >= 128;
    }
    return {inked, x1 - x0};
}

TEST_F(Fonts, ThinSymbolsKeepTheirStrokesAtTextSizes) {
    // Marks like the pages draw, at sizes they draw them: a hairline shaft or bar must not
    // be hinted away, leaving an arrowhead after a gap or nothing at all.
    const struct {
        const char* text;
        float size;
        bool bold;
    } cases[] = {
        {"→", 9.5f, false}, {"→", 10, false}, {"→", 11, false}, {"→", 13, false}, {"→", 11, true},
        {"⇒", 11, false},   {"—", 10, false}, {"—", 13, false}, {"○", 10, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.text << " at " << c.size << " px" << (c.bold ? " bold" : ""));
        const ImFontGlyph* g = glyph(c.text, c.size, c.bold);
        ASSERT_NE(g, nullptr);
        const auto [inked, width] = inked_columns(*g);
        EXPECT_GE(width, c.size * 0.6f);
        EXPECT_GE(inked, width * 0.8f);
    }
}

// A frame of a small window: a line at `size` pixels, drawn with whatever font the fonts have
// for it now.
void draw_line(const char* utf8, float size) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(400, 300);
    io.DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    ImGui::Begin("line");
    ImFont* font = ui_font(size);
    if (font) {
        ImGui::PushFont(font);
    }
    ImGui::TextUnformatted(ui_text(utf8).c_str());
    if (font) {
        ImGui::PopFont();
    }
    ImGui::End();
    ImGui::Render();
}

TEST_F(Fonts, OneBuildHoldsWhatTheFirstFrameDrew) {
    // The first frame draws with ImGui's small stand-in font, which has Latin-1 of its own:
    // those characters must still reach the first build, at a size that bakes only what is
    // asked for.
    const char* line = "3 × 4 · 가나 — ✓ 🍯";
    draw_line(line, 10);
    EXPECT_TRUE(fonts_need_refresh());
    EXPECT_TRUE(refresh_fonts(ImGui::GetIO()));
    draw_line(line, 10);
    EXPECT_FALSE(fonts_need_refresh()) << "the second frame still lacked glyphs";
    for (ImWchar code : {ImWchar{0x00D7}, ImWchar{0x00B7}, ImWchar{0xAC00}, ImWchar{0x2014}}) {
        EXPECT_NE(ui_font(10)->FindGlyphNoFallback(code), nullptr) << std::hex << code;
    }
}

TEST_F(Fonts, EachSizeHoldsWhatWasDrawnAtItUntilTheWindowIsUpThenWhatAnySizeDrew) {
    ImGuiIO& io = ImGui::GetIO();
    const ImWchar na = 0xB098;     // 나
    const ImWchar da = 0xB2E4;     // 다
    const ImWchar mu = 0xBB34;     // 무
    auto frame = [] {
        draw_line("가나", 10);
        draw_line("가다", 20);
    };
    frame();
    ASSERT_TRUE(refresh_fonts(io));
    frame();
    EXPECT_FALSE(fonts_need_refresh());
    EXPECT_NE(ui_font(10)->FindGlyphNoFallback(na), nullptr);
    EXPECT_EQ(ui_font(10)->FindGlyphNoFallback(da), nullptr);
    EXPECT_NE(ui_font(20)->FindGlyphNoFallback(da), nullptr);
    EXPECT_EQ(ui_font(20)->FindGlyphNoFallback(na), nullptr);
    for (float size : {10.0f, 20.0f}) {
        EXPECT_NE(ui_font(size)->FindGlyphNoFallback('A'), nullptr) << size;
    }

    // A size first asked for once the atlas is built draws with a stand-in for a frame; what
    // it drew then reaches its own build.
    draw_line("무", 30);
    ASSERT_TRUE(fonts_need_refresh());
    refresh_fonts(io);
    draw_line("무", 30);
    EXPECT_FALSE(fonts_need_refresh());
    EXPECT_NE(ui_font(30)->FindGlyphNoFallback(mu), nullptr);
    EXPECT_EQ(ui_font(20)->FindGlyphNoFallback(mu), nullptr);

    // Once the window is up, what any size drew is at every size, ready for the next page.
    add_typing_glyphs();
    refresh_fonts(io);
    for (float size : {10.0f, 20.0f, 30.0f}) {
        for (ImWchar code : {na, da, mu}) {
            EXPECT_NE(ui_font(size)->FindGlyphNoFallback(code), nullptr) << size << " " << code;
        }
    }
}

TEST_F(Fonts, ABackgroundBuildLeavesTheFramesTheirAtlasUntilItIsTaken) {
    ImGuiIO& io = ImGui::GetIO();
    draw_line("가", 13);
    refresh_fonts(io);
    ImFont* before = ui_font(13);
    ASSERT_NE(before, nullptr);
    const ImWchar rare = 0xBDC1;  // 뷁: not among the common syllables
    EXPECT_FALSE(take_built_fonts(io)) << "nothing was being built";

    std::promise<void> built;
    want_text("뷁", before);
    EXPECT_TRUE(fonts_need_refresh());
    build_fonts_in_background([&built] { built.set_value(); });
    EXPECT_FALSE(fonts_need_refresh()) << "what was asked for is in the build under way";
    // Meanwhile the frames draw with the atlas they have, the new glyph as the missing mark.
    draw_line("뷁", 13);
    EXPECT_EQ(ui_font(13), before);
    EXPECT_EQ(io.Fonts, before->ContainerAtlas);
    EXPECT_EQ(before->FindGlyphNoFallback(rare), nullptr);

    ASSERT_EQ(built.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_TRUE(take_built_fonts(io));
    ImFont* after = ui_font(13);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(io.Fonts, after->ContainerAtlas);
    EXPECT_EQ(io.FontDefault, after);
    EXPECT_NE(after->FindGlyphNoFallback(rare), nullptr);
    EXPECT_FALSE(take_built_fonts(io));
    draw_line("뷁", 13);
    EXPECT_FALSE(fonts_need_refresh());
}

TEST_F(Fonts, AGlyphMissingAtOneSizeIsLentByTheNearestSizeUntilItsOwnIsBaked) {
    ImGuiIO& io = ImGui::GetIO();
    const ImWchar rare = 0xBDC1;  // 뷁: not among the common syllables
    auto frame = [] {
        draw_line("가", 10);
        draw_line("뷁", 13);
        draw_line("뷁", 24);
    };
    frame();
    refresh_fonts(io);
    frame();
    ASSERT_FALSE(fonts_need_refresh());
    ASSERT_EQ(ui_font(10)->FindGlyphNoFallback(rare), nullptr);

    // Drawn at 10 px, it takes the 13 px glyph (nearer than 24 px), scaled, at once.
    draw_line("뷁", 10);
    const ImFontGlyph* lent = ui_font(10)->FindGlyphNoFallback(rare);
    const ImFontGlyph* lender = ui_font(13)->FindGlyphNoFallback(rare);
    ASSERT_NE(lent, nullptr);
    ASSERT_NE(lender, nullptr);
    EXPECT_EQ(lent->U0, lender->U0);
    EXPECT_EQ(lent->V1, lender->V1);
    EXPECT_NEAR(lent->AdvanceX, lender->AdvanceX * 10 / 13, 0.01f);
    EXPECT_NEAR(lent->Y1 - lent->Y0, (lender->Y1 - lender->Y0) * 10 / 13, 0.01f);
    // ...while its own is still asked for, and comes with the next build.
    EXPECT_TRUE(fonts_need_refresh());
    refresh_fonts(io);
    draw_line("뷁", 10);
    EXPECT_FALSE(fonts_need_refresh());
    const ImFontGlyph* own = ui_font(10)->FindGlyphNoFallback(rare);
    ASSERT_NE(own, nullptr);
    EXPECT_NE(own->U0, ui_font(13)->FindGlyphNoFallback(rare)->U0);
}

TEST_F(Fonts, AScaledScreenGetsGlyphsAtItsDensityWithTheirLogicalMetrics) {
    ImGuiIO& io = ImGui::GetIO();
    const ImWchar ga = 0xAC00;
    struct Measure {
        float font_size, ascent, advance, quad_height;
        int texels_high;
    };
    auto measure = [&](float scale) {
        set_font_scale(scale);
        draw_line("가", 20);
        refresh_fonts(io);
        draw_line("가", 20);
        EXPECT_FALSE(fonts_need_refresh()) << scale;
        ImFont* font = ui_font(20);
        const ImFontGlyph* g = font->FindGlyphNoFallback(ga);
        unsigned char* pixels = nullptr;
        int w = 0;
        int h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        return Measure{font->FontSize, font->Ascent, g->AdvanceX, g->Y1 - g->Y0,
                       static_cast<int>(std::lround((g->V1 - g->V0) * h))};
    };
    const Measure one = measure(1.0f);
    const Measure half_again = measure(1.5f);
    // Laid out at the same logical size...
    EXPECT_FLOAT_EQ(half_again.font_size, 20.0f);
    EXPECT_NEAR(half_again.ascent, one.ascent, 1.0f);
    EXPECT_NEAR(half_again.advance, one.advance, 1.0f);
    // ...from texels 1.5 times as dense: one texel for each screen pixel of the quad.
    EXPECT_NEAR(half_again.texels_high, one.texels_high * 1.5, 2.0);
    EXPECT_NEAR(half_again.quad_height * 1.5f, static_cast<float>(half_again.texels_high), 0.01f);
    EXPECT_NEAR(one.quad_height, static_cast<float>(one.texels_high), 0.01f);
    // Setting the same scale again asks for nothing.
    set_font_scale(1.5f);
    EXPECT_FALSE(fonts_need_refresh());
}

// Once the first frame is on screen, whatever the program can show of its own draws from the
// atlas it has: every page, each settings tab, the history with and without records, a run in
// each state with its log and completion window, hover texts, both themes. None of it may
// make the fonts build again (outside text kept to ASCII here, which every size holds).
TEST(ProgramText, EveryPageAndRunStateIsInTheAtlasOnceTheFirstFrameIsShown) {
    if (find_font_files().regular.empty()) {
        GTEST_SKIP() << "no Hangul font on this machine";
    }
    testing::remove_app_files();
    testing::UiHarness ui;
    AppState& state = ui.state();
    state.config.settings.open_folder_on_complete = false;
    const ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    const auto expect_baked = [&](const std::string& what) {
        ui.frame();
        EXPECT_EQ(ImGui::GetIO().Fonts, atlas) << "a build for: " << what;
        atlas = ImGui::GetIO().Fonts;
    };
    expect_baked("the download page");
    // Hover texts, such as the one of a service without key.
    for (const auto& [name, rect] : RecordedItems(recorded_items())) {
        ui.move_mouse(rect.GetCenter());
    }
    expect_baked("hover texts of the download page");

    ASSERT_TRUE(ui.click_item("##keyword_input"));
    ui.type_text("cat,");
    expect_baked("a tag");

    // A run in each state, without a worker: the record says what the card shows.
    testing::start_run_without_worker(state);
    const auto show = [&](RunStatus status) {
        state.run.progress()->update([status](ProgressState& s) {
            s.status = status;
            s.keywords = {{"cat", 3, 1, 10, KeywordStatus::Searching},
                          {"dog", 0, 0, 10, KeywordStatus::Waiting},
                          {"sky", 3, 3, 10, KeywordStatus::Done},
                          {"sun", 3, 0, 10, KeywordStatus::Searched}};
            s.by_source[ApiSource::Pixabay] = {5, 3, 1, 0};
            s.by_source[ApiSource::Pexels] = {3, 1, 0, 0};
            s.by_source[ApiSource::Unsplash] = {1, 0, 0, 1};
            s.found = 9;
            s.downloaded = 4;
            s.skipped = 1;
            s.failed = 1;
            s.total = 9;
            s.total_bytes = 5000000;
            s.speed = 0.02;
            s.elapsed_secs = 4000;
            s.logs.push_back({"10:00:00", "Pixabay", "a.jpg", LogLevel::Success});
            s.logs.push_back({"10:00:01", "Pexels", "b.jpg", LogLevel::Warning});
            s.logs.push_back({"10:00:02", "Unsplash", "c.jpg", LogLevel::Error});
            s.logs.push_back({"10:00:03", "중복", "d.jpg", LogLevel::Info});
        });
        ui.frame(3);
    };
    show(RunStatus::Searching);
    expect_baked("a run searching");
    show(RunStatus::Downloading);
    expect_baked("a run downloading");
    ASSERT_TRUE(ui.click_item("일시정지"));
    expect_baked("a paused run");
    show(RunStatus::Completed);
    ASSERT_TRUE(state.run.completion_open());
    expect_baked("a completed run and its window");
    ASSERT_TRUE(ui.click_item("확인"));
    testing::start_run_without_worker(state);
    show(RunStatus::Stopped);
    expect_baked("a stopped run");

    ASSERT_TRUE(ui.click_item("히스토리"));
    expect_baked("the empty history");
    DownloadHistory history;
    history.add_record({"cat", "2026-01-02 03:04", 3, 1000, "전체", "/tmp/x"});
    history.add_record({"dog", "2026-01-02 03:05", 1, 10, "일부", "/tmp/y"});
    ASSERT_TRUE(history.save(testing::data_file("history.json")));
    ASSERT_TRUE(ui.click_item("설정"));
    ASSERT_TRUE(ui.click_item("히스토리"));
    ASSERT_EQ(state.history.records.size(), 2u);
    expect_baked("the history with records");

    ASSERT_TRUE(ui.click_item("설정"));
    for (const char* tab : {"다운로드##tab", "일반##tab", "API 키##tab"}) {
        ASSERT_TRUE(ui.click_item(tab)) << tab;
        expect_baked(tab);
    }
    ASSERT_TRUE(ui.click_item("보기##show0"));
    expect_baked("a key shown");
    for (const auto& [name, rect] : RecordedItems(recorded_items())) {
        ui.move_mouse(rect.GetCenter());
    }
    expect_baked("hover texts of the settings page");
    ASSERT_TRUE(ui.click_item("도움말"));
    expect_baked("the help page");

    state.config.settings.dark_mode = !state.config.settings.dark_mode;
    for (const char* page : {"다운로드", "히스토리", "설정", "도움말"}) {
        ASSERT_TRUE(ui.click_item(page)) << page;
        expect_baked(std::string("the other theme: ") + page);
    }
    testing::remove_app_files();
}

// A machine whose fonts lack Hangul: none at all (ImGui's own font), or a Latin one only.
TEST(MissingHangulFont, TheDownloadPageSaysSoInAsciiAndErrorLogHasItOnce) {
    const struct {
        const char* name;
        FontFiles files;
    } rows[] = {
        {"no font", FontFiles{}},
        {"a Latin font", FontFiles{find_font_files().symbols, {}, {}, {}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        testing::remove_app_files();
        prepare_fonts(row.files);
        {
            testing::UiHarness ui;
            ui.frame(3);
            EXPECT_FALSE(hangul_font_found());
            EXPECT_TRUE(ui.item(kNoHangulFontNotice).has_value());
            ASSERT_TRUE(ui.click_item("설정"));
            ASSERT_TRUE(ui.click_item("다운로드"));
            EXPECT_TRUE(ui.item(kNoHangulFontNotice).has_value());
        }
        const std::string log = read_whole_file(testing::data_file("error.log")).value_or("");
        const std::string line = std::string("[시스템] ") + kNoHangulFontNotice + "\n";
        EXPECT_EQ(log.size(), std::string("00:00:00 ").size() + line.size()) << log;
        EXPECT_NE(log.find(line), std::string::npos) << log;
    }

    // With the system's fonts, which have Hangul here: neither.
    if (find_font_files().regular.empty()) {
        return;
    }
    testing::remove_app_files();
    testing::UiHarness ui;
    ui.frame(3);
    EXPECT_TRUE(hangul_font_found());
    EXPECT_FALSE(ui.item(kNoHangulFontNotice).has_value());
    EXPECT_FALSE(std::filesystem::exists(testing::data_file("error.log")));
    testing::remove_app_files();
}

}  // namespace
}  // namespace glintridge
