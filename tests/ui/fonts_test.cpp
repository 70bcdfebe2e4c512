#include "ui/fonts.h"

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "ui/font_files.h"

namespace glintridge {
namespace {

// An ImGui context with the program's fonts, built with the sizes and text a test asks for.
class BakedFonts {
  public:
    BakedFonts() : context_(ImGui::CreateContext()) { install_fonts(ImGui::GetIO()); }
    ~BakedFonts() { ImGui::DestroyContext(context_); }
    BakedFonts(const BakedFonts&) = delete;
    BakedFonts& operator=(const BakedFonts&) = delete;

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

    // Columns of the glyph's box that hold at least one pixel of half coverage or more, and
    // the box's width.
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

  private:
    ImGuiContext* context_;
};

TEST(Fonts, ThinSymbolsKeepTheirStrokesAtTextSizes) {
    if (find_font_files().regular.empty()) {
        GTEST_SKIP() << "no Hangul font on this machine";
    }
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
    BakedFonts fonts;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.text << " at " << c.size << " px" << (c.bold ? " bold" : ""));
        const ImFontGlyph* g = fonts.glyph(c.text, c.size, c.bold);
        ASSERT_NE(g, nullptr);
        const auto [inked, width] = fonts.inked_columns(*g);
        EXPECT_GE(width, c.size * 0.6f);
        EXPECT_GE(inked, width * 0.8f);
    }
}

}  // namespace
}  // namespace glintridge
