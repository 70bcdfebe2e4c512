#include "ui/fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <imgui_freetype.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/utf8.h"
#include "ui/font_files.h"

namespace glintridge {

namespace {

constexpr float kBodySizes[] = {11, 12, 13};

constexpr char kCommonHangul[] =
#include "ui/common_hangul.inc"
    ;

constexpr ImWchar kFirstPrivateCode = 0xE000;
constexpr ImWchar kLastPrivateCode = 0xF8FF;

// The code point at `i` (U+FFFD for a broken sequence), moving `i` past it.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    const Utf8Char c = decode_utf8(s, i);
    i += c.length;
    return c.code_point;
}

bool is_variation_selector(char32_t cp) { return cp == 0xFE0E || cp == 0xFE0F; }

struct LibraryCloser {
    void operator()(FT_Library lib) const { FT_Done_FreeType(lib); }
};
struct FaceCloser {
    void operator()(FT_Face face) const { FT_Done_Face(face); }
};
using LibraryPtr = std::unique_ptr<FT_LibraryRec_, LibraryCloser>;
using FacePtr = std::unique_ptr<FT_FaceRec_, FaceCloser>;

// An emoji as the emoji font draws it: premultiplied RGBA at the font's own strike size.
struct EmojiBitmap {
    int width = 0;
    int height = 0;
    std::vector<float> rgba;  // premultiplied, 0..1
};

std::optional<EmojiBitmap> render_emoji(FT_Face face, char32_t cp) {
    const FT_UInt index = FT_Get_Char_Index(face, cp);
    if (index == 0) {
        return std::nullopt;
    }
    if (FT_Load_Glyph(face, index, FT_LOAD_COLOR | FT_LOAD_RENDER) != 0) {
        return std::nullopt;
    }
    const FT_Bitmap& bm = face->glyph->bitmap;
    if (bm.width == 0 || bm.rows == 0) {
        return std::nullopt;
    }
    EmojiBitmap out;
    out.width = static_cast<int>(bm.width);
    out.height = static_cast<int>(bm.rows);
    out.rgba.resize(static_cast<std::size_t>(out.width) * out.height * 4);
    for (int y = 0; y < out.height; ++y) {
        const unsigned char* row = bm.buffer + static_cast<std::ptrdiff_t>(y) * bm.pitch;
        for (int x = 0; x < out.width; ++x) {
            float* px = &out.rgba[(static_cast<std::size_t>(y) * out.width + x) * 4];
            if (bm.pixel_mode == FT_PIXEL_MODE_BGRA) {
                px[0] = row[x * 4 + 2] / 255.0f;
                px[1] = row[x * 4 + 1] / 255.0f;
                px[2] = row[x * 4 + 0] / 255.0f;
                px[3] = row[x * 4 + 3] / 255.0f;
            } else if (bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
                const float a = row[x] / 255.0f;
                px[0] = px[1] = px[2] = px[3] = a;
            } else {
                return std::nullopt;
            }
        }
    }
    return out;
}

// Area-average down to w x h: every source pixel counts by how much of it a target pixel
// covers, which keeps thin outlines from flickering in and out as plain sampling would.
std::vector<unsigned char> box_filter(const EmojiBitmap& src, int w, int h) {
    std::vector<unsigned char> out(static_cast<std::size_t>(w) * h * 4);
    const double sx = static_cast<double>(src.width) / w;
    const double sy = static_cast<double>(src.height) / h;
    for (int ty = 0; ty < h; ++ty) {
        const double y0 = ty * sy;
        const double y1 = y0 + sy;
        for (int tx = 0; tx < w; ++tx) {
            const double x0 = tx * sx;
            const double x1 = x0 + sx;
            double acc[4] = {0, 0, 0, 0};
            for (int y = static_cast<int>(y0); y < std::min(src.height, static_cast<int>(std::ceil(y1))); ++y) {
                const double wy = std::min<double>(y + 1, y1) - std::max<double>(y, y0);
                for (int x = static_cast<int>(x0); x < std::min(src.width, static_cast<int>(std::ceil(x1))); ++x) {
                    const double wx = std::min<double>(x + 1, x1) - std::max<double>(x, x0);
                    const float* px = &src.rgba[(static_cast<std::size_t>(y) * src.width + x) * 4];
                    for (int k = 0; k < 4; ++k) {
                        acc[k] += px[k] * wx * wy;
                    }
                }
            }
            const double area = sx * sy;
            const double a = acc[3] / area;
            unsigned char* o = &out[(static_cast<std::size_t>(ty) * w + tx) * 4];
            // The atlas holds straight alpha (ImGui blends with SRC_ALPHA).
            for (int k = 0; k < 3; ++k) {
                const double v = a > 0 ? acc[k] / area / a : 0.0;
                o[k] = static_cast<unsigned char>(std::clamp(std::lround(v * 255.0), 0L, 255L));
            }
            o[3] = static_cast<unsigned char>(std::clamp(std::lround(a * 255.0), 0L, 255L));
        }
    }
    return out;
}

struct FontSlot {
    FontSlot(float size, bool bold) : size(size), bold(bold) {}
    float size;
    bool bold;
    ImFont* font = nullptr;
    // Until the size is built: a copy of the nearest font built, which draws like it but is
    // this size's own, so that whatever is drawn with it is noted for this size.
    std::unique_ptr<ImFont> standin;
    std::set<ImWchar> chars;  // drawn at this size; the build bakes them besides the base set
    std::set<ImWchar> borrowed;  // glyphs of `font` lent by another size until a build
    bool ordered = false;     // part of a build already started
};

// A size as a build bakes it.
struct SlotOrder {
    float size = 0;
    bool bold = false;
    std::set<ImWchar> chars;
};

struct PendingEmoji {
    ImFont* font;
    ImWchar code;
    int rect;
    int width;
    int height;
};

// Where a character is drawn from.
enum class Source { Text, Symbols, Emoji, None };

// The font files, mapped and opened once. One atlas build at a time works with them; what it
// learns about characters is kept for the next.
struct FontData {
    MappedFile regular;  // font file bytes, shared by every size: the atlas only borrows them
    MappedFile bold;
    MappedFile symbols;
    LibraryPtr freetype;
    FacePtr regular_face;
    FacePtr symbols_face;
    FacePtr emoji_face;
    std::vector<ImWchar> common;
    std::map<ImWchar, Source> sources;     // decided for every character asked for
    std::map<ImWchar, EmojiBitmap> emoji;  // source bitmaps of the emoji, by atlas code
};

// What one build bakes: the sizes and characters the frames had asked for when it started.
struct AtlasOrder {
    std::vector<SlotOrder> slots;
    std::map<ImWchar, char32_t> emoji_points;  // private atlas code -> the emoji it stands for
    bool with_typing = false;
    float scale = 1.0f;  // screen pixels per logical pixel: the glyphs are drawn at that density
};

// The glyph ranges of one size, by how they are baked.
struct SlotRanges {
    ImVector<ImWchar> text;
    ImVector<ImWchar> marks;  // punctuation and symbols of the text font, autohinted
    ImVector<ImWchar> symbols;
};

// A built atlas with what its configs point at: the glyph ranges and the font bytes.
struct BakedAtlas {
    std::shared_ptr<FontData> data;
    std::vector<SlotRanges> ranges;  // one for each slot of the order
    ImFontAtlas atlas;
    std::vector<ImFont*> fonts;  // one for each slot of the order, in its order
};

using FontDataFuture = std::shared_future<std::shared_ptr<FontData>>;

struct FontLibrary {
    FontDataFuture data;
    std::unique_ptr<ImFontAtlas> standin;  // ImGui's small built-in font, until the first build
    std::unique_ptr<BakedAtlas> front;     // the atlas the frames draw with
    std::future<std::unique_ptr<BakedAtlas>> building;  // the build under way
    std::thread builder;

    std::vector<FontSlot> slots;                // the body text size first
    std::map<char32_t, ImWchar> private_codes;  // emoji outside the BMP -> their atlas code
    // Set once the first frame is shown. The body sizes then also hold what typing needs:
    // Latin-1, the jamo an input method shows mid-syllable, punctuation and the common
    // syllables; and every size holds what any size has drawn, so that a page seen for the
    // first time seldom lacks a glyph. The first build holds only what the first frame drew.
    bool with_typing = false;
    float scale = 1.0f;  // of the screen the window is on
    bool dirty = false;  // something asked for is in no build yet

    FontLibrary() = default;
    FontLibrary(const FontLibrary&) = delete;
    FontLibrary& operator=(const FontLibrary&) = delete;
    ~FontLibrary() {
        if (builder.joinable()) {
            builder.join();
        }
    }
    // Takes the build under way, waiting for it when it is not done yet.
    std::unique_ptr<BakedAtlas> take_build() {
        std::unique_ptr<BakedAtlas> baked = building.get();
        if (builder.joinable()) {
            builder.join();
        }
        return baked;
    }
};

std::unique_ptr<FontLibrary> g_fonts;

FacePtr open_face(FT_Library lib, std::string_view bytes) {
    FT_Face face = nullptr;
    if (bytes.empty() ||
        FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(bytes.data()),
                           static_cast<FT_Long>(bytes.size()), 0, &face) != 0) {
        return nullptr;
    }
    return FacePtr(face);
}

FacePtr open_emoji_face(FT_Library lib, const std::filesystem::path& path) {
    FT_Face face = nullptr;
    if (path.empty() || FT_New_Face(lib, path_to_utf8(path).c_str(), 0, &face) != 0) {
        return nullptr;
    }
    // Colour bitmap fonts have fixed strikes only; an outline colour font gets a size that
    // leaves room to filter down from.
    if (face->num_fixed_sizes > 0 && !FT_IS_SCALABLE(face)) {
        FT_Select_Size(face, face->num_fixed_sizes - 1);
    } else {
        FT_Set_Pixel_Sizes(face, 0, 96);
    }
    return FacePtr(face);
}

bool has_char(FT_Face face, char32_t cp) { return face && FT_Get_Char_Index(face, cp) != 0; }

// The emoji behind a private code; its bitmap is rendered the first time it is asked for.
Source decide_private(FontData& data, const AtlasOrder& order, ImWchar code) {
    if (data.emoji.count(code)) {
        return Source::Emoji;
    }
    const auto point = order.emoji_points.find(code);
    if (point == order.emoji_points.end() || !data.emoji_face) {
        return Source::None;
    }
    auto bitmap = render_emoji(data.emoji_face.get(), point->second);
    if (!bitmap) {
        return Source::None;
    }
    data.emoji.emplace(code, std::move(*bitmap));
    return Source::Emoji;
}

Source decide_source(FontData& data, ImWchar code) {
    if (has_char(data.regular_face.get(), code) || (data.regular.empty() && code < 0x100)) {
        return Source::Text;
    }
    if (data.emoji_face) {
        if (auto bitmap = render_emoji(data.emoji_face.get(), code)) {
            data.emoji[code] = std::move(*bitmap);
            return Source::Emoji;
        }
    }
    if (has_char(data.symbols_face.get(), code)) {
        return Source::Symbols;
    }
    return Source::None;
}

Source source_of(FontData& data, const AtlasOrder& order, ImWchar code) {
    if (code >= kFirstPrivateCode && code <= kLastPrivateCode) {
        return decide_private(data, order, code);
    }
    auto it = data.sources.find(code);
    if (it == data.sources.end()) {
        it = data.sources.emplace(code, decide_source(data, code)).first;
    }
    return it->second;
}

void add_span(std::set<ImWchar>& codes, ImWchar first, ImWchar last) {
    for (unsigned code = first; code <= last; ++code) {
        codes.insert(static_cast<ImWchar>(code));
    }
}

// What every size holds: ASCII and the replacement character.
void add_base_chars(std::set<ImWchar>& codes) {
    add_span(codes, 0x0020, 0x007E);
    codes.insert(0xFFFD);
}

void add_typing_chars(std::set<ImWchar>& codes) {
    add_span(codes, 0x00A0, 0x00FF);  // Latin-1
    add_span(codes, 0x3131, 0x318E);  // Hangul compatibility jamo: shown mid-syllable
}

void add_typing_marks(std::set<ImWchar>& codes) {
    add_span(codes, 0x2010, 0x2027);  // dashes, quotes, bullets, ellipsis
    add_span(codes, 0x2030, 0x203A);  // per mille, primes, angle quotes
}

// Glyph ranges as ImGui reads them: pairs of first and last code, closed by a zero.
ImVector<ImWchar> to_ranges(const std::set<ImWchar>& codes) {
    ImVector<ImWchar> ranges;
    for (auto it = codes.begin(); it != codes.end(); ++it) {
        ranges.push_back(*it);
        while (std::next(it) != codes.end() && *std::next(it) == *it + 1) {
            ++it;
        }
        ranges.push_back(*it);
    }
    ranges.push_back(0);
    return ranges;
}

// Punctuation and symbol blocks. NanumGothic's own instructions for these glyphs put both
// edges of a thin stroke on the same pixel row at text sizes: an arrow loses its shaft, a dash
// vanishes. They are baked with the autohinter instead, which keeps such strokes a pixel thick.
bool is_mark(ImWchar code) {
    return code >= 0x2000 && code <= 0x2BFF;
}

// A font drawn at a screen's density, measured again in logical pixels: its quads shrink by
// `factor` while their texels stay, so the window's framebuffer scale maps each texel onto one
// screen pixel.
void scale_to_logical(ImFont& font, float factor) {
    for (ImFontGlyph& glyph : font.Glyphs) {
        glyph.X0 *= factor;
        glyph.Y0 *= factor;
        glyph.X1 *= factor;
        glyph.Y1 *= factor;
        glyph.AdvanceX *= factor;
    }
    font.FontSize *= factor;
    font.Ascent *= factor;
    font.Descent *= factor;
    font.BuildLookupTable();
}

bool is_body(const SlotOrder& slot) {
    return !slot.bold &&
           std::find(std::begin(kBodySizes), std::end(kBodySizes), slot.size) != std::end(kBodySizes);
}

// Sorts what one size holds into the fonts it is baked from; the emoji it draws are added to
// `emoji`.
SlotRanges slot_ranges(FontData& data, const AtlasOrder& order, const SlotOrder& slot,
                       std::vector<ImWchar>& emoji) {
    std::set<ImWchar> text;
    std::set<ImWchar> marks;
    std::set<ImWchar> symbols;
    add_base_chars(text);
    if (order.with_typing && is_body(slot)) {
        add_typing_chars(text);
        add_typing_marks(marks);
        text.insert(data.common.begin(), data.common.end());
    }
    for (ImWchar code : slot.chars) {
        switch (source_of(data, order, code)) {
            case Source::Text:
                (is_mark(code) ? marks : text).insert(code);
                break;
            case Source::Symbols:
                symbols.insert(code);
                break;
            case Source::Emoji:
                emoji.push_back(code);
                break;
            case Source::None:
                break;
        }
    }
    return {to_ranges(text), to_ranges(marks), to_ranges(symbols)};
}

// The slot's text font (with its marks and symbols merged in) in `atlas`, drawn at `raster`
// pixels. Gives the font, which the slot's emoji go into.
ImFont* add_slot_fonts(ImFontAtlas* atlas, const FontData& data, const SlotOrder& slot,
                       const SlotRanges& ranges, float raster) {
    ImFontConfig cfg;
    cfg.SizePixels = raster;
    cfg.OversampleH = 1;
    cfg.OversampleV = 1;
    cfg.PixelSnapH = true;
    cfg.GlyphRanges = ranges.text.Data;
    ImFont* font = nullptr;
    if (data.regular.empty()) {
        font = atlas->AddFontDefault(&cfg);
        if (slot.bold) {
            atlas->ConfigData.back().FontBuilderFlags = ImGuiFreeTypeBuilderFlags_Bold;
        }
    } else {
        const std::string_view bytes =
            (slot.bold && !data.bold.empty() ? data.bold : data.regular).bytes();
        // Owned-by-atlas stops ImGui 1.86 from copying the whole file for every size; the
        // flag is cleared right after, so the atlas never frees what it only borrows.
        cfg.FontData = const_cast<char*>(bytes.data());
        cfg.FontDataSize = static_cast<int>(bytes.size());
        cfg.FontDataOwnedByAtlas = true;
        if (slot.bold && data.bold.empty()) {
            cfg.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_Bold;
        }
        font = atlas->AddFont(&cfg);
        atlas->ConfigData.back().FontDataOwnedByAtlas = false;
        if (ranges.marks.Size > 1) {
            ImFontConfig mark = cfg;
            mark.MergeMode = true;
            mark.GlyphRanges = ranges.marks.Data;
            mark.FontBuilderFlags |= ImGuiFreeTypeBuilderFlags_ForceAutoHint;
            atlas->AddFont(&mark);
            atlas->ConfigData.back().FontDataOwnedByAtlas = false;
        }
    }
    if (!data.symbols.empty() && ranges.symbols.Size > 1) {
        ImFontConfig sym;
        sym.MergeMode = true;
        sym.SizePixels = raster;
        sym.OversampleH = 1;
        sym.OversampleV = 1;
        sym.PixelSnapH = true;
        sym.GlyphRanges = ranges.symbols.Data;
        sym.FontData = const_cast<char*>(data.symbols.bytes().data());
        sym.FontDataSize = static_cast<int>(data.symbols.bytes().size());
        sym.FontDataOwnedByAtlas = true;
        if (slot.bold) {
            sym.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_Bold;
        }
        atlas->AddFont(&sym);
        atlas->ConfigData.back().FontDataOwnedByAtlas = false;
    }
    return font;
}

// A place in the atlas for each emoji of `font`, filled by paint_emoji once it is built.
void add_emoji_rects(ImFontAtlas* atlas, const FontData& data, ImFont* font,
                     const std::vector<ImWchar>& emoji_codes, float raster,
                     std::vector<PendingEmoji>& pending) {
    for (ImWchar code : emoji_codes) {
        const EmojiBitmap& src = data.emoji.at(code);
        // Fit the emoji in a square of the text size, keeping its aspect; whole pixels
        // only, or neighbouring atlas pixels bleed in.
        const int side = std::max(1, static_cast<int>(std::lround(raster)));
        const double scale = static_cast<double>(side) / std::max(src.width, src.height);
        const int w = std::max(1, static_cast<int>(std::lround(src.width * scale)));
        const int h = std::max(1, static_cast<int>(std::lround(src.height * scale)));
        const int rect = atlas->AddCustomRectFontGlyph(font, code, w, h,
                                                       static_cast<float>(w + 1));
        pending.push_back({font, code, rect, w, h});
    }
}

// The emoji's colour pixels into their places in the built atlas.
void paint_emoji(ImFontAtlas* atlas, const FontData& data, const std::vector<PendingEmoji>& pending) {
    unsigned char* pixels = nullptr;
    int tex_w = 0;
    int tex_h = 0;
    atlas->GetTexDataAsRGBA32(&pixels, &tex_w, &tex_h);
    for (const PendingEmoji& e : pending) {
        const ImFontAtlasCustomRect* r = atlas->GetCustomRectByIndex(e.rect);
        const std::vector<unsigned char> img = box_filter(data.emoji.at(e.code), e.width, e.height);
        for (int y = 0; y < e.height; ++y) {
            std::copy_n(&img[static_cast<std::size_t>(y) * e.width * 4], e.width * 4,
                        pixels + (static_cast<std::size_t>(r->Y + y) * tex_w + r->X) * 4);
        }
        // Centre the emoji on the middle of a Hangul syllable, which sits about 0.38 of the
        // size above the baseline.
        auto* glyph = const_cast<ImFontGlyph*>(e.font->FindGlyphNoFallback(e.code));
        if (glyph) {
            const float middle = e.font->Ascent - 0.38f * e.font->FontSize;
            glyph->Y0 = std::round(middle - e.height / 2.0f);
            glyph->Y1 = glyph->Y0 + static_cast<float>(e.height);
            glyph->Colored = 1;
        }
    }
}

// Builds a whole atlas for `order`. Touches nothing of ImGui's context, so it may run on a
// thread of its own while the frames draw with the previous atlas.
std::unique_ptr<BakedAtlas> bake(const std::shared_ptr<FontData>& data_ptr,
                                 const AtlasOrder& order) {
    FontData& data = *data_ptr;
    auto baked = std::make_unique<BakedAtlas>();
    baked->data = data_ptr;
    ImFontAtlas* atlas = &baked->atlas;
    atlas->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    atlas->FontBuilderFlags = 0;  // the font's own hinting: the crispest Hangul at these sizes

    // Sized once: the atlas' configs point into the ranges.
    baked->ranges.resize(order.slots.size());
    std::vector<PendingEmoji> pending;
    for (std::size_t i = 0; i < order.slots.size(); ++i) {
        const SlotOrder& slot = order.slots[i];
        std::vector<ImWchar> emoji_codes;
        SlotRanges& ranges = baked->ranges[i];
        ranges = slot_ranges(data, order, slot, emoji_codes);
        // Drawn at the screen's density; scale_to_logical() gives the font its logical size back.
        const float raster = slot.size * order.scale;
        ImFont* font = add_slot_fonts(atlas, data, slot, ranges, raster);
        baked->fonts.push_back(font);
        add_emoji_rects(atlas, data, font, emoji_codes, raster, pending);
    }
    atlas->TexPixelsUseColors = !pending.empty();
    atlas->Build();
    paint_emoji(atlas, data, pending);
    if (order.scale != 1.0f) {
        for (ImFont* font : baked->fonts) {
            scale_to_logical(*font, 1.0f / order.scale);
        }
    }
    return baked;
}

// What the frames have asked for so far, for a build to bake; nothing is left to ask for.
AtlasOrder take_order(FontLibrary& lib) {
    AtlasOrder order;
    std::set<ImWchar> drawn;  // at any size
    if (lib.with_typing) {
        for (const FontSlot& slot : lib.slots) {
            drawn.insert(slot.chars.begin(), slot.chars.end());
        }
    }
    for (FontSlot& slot : lib.slots) {
        slot.ordered = true;
        order.slots.push_back({slot.size, slot.bold, lib.with_typing ? drawn : slot.chars});
    }
    for (const auto& [point, code] : lib.private_codes) {
        order.emoji_points.emplace(code, point);
    }
    order.with_typing = lib.with_typing;
    order.scale = lib.scale;
    lib.dirty = false;
    return order;
}

// Makes `baked` the atlas the frames draw with, in place of the previous one (freed, with
// every ImFont* of it).
void swap_in(FontLibrary& lib, ImGuiIO& io, std::unique_ptr<BakedAtlas> baked) {
    io.Fonts = &baked->atlas;
    io.FontDefault = nullptr;
    for (std::size_t i = 0; i < lib.slots.size(); ++i) {
        FontSlot& slot = lib.slots[i];
        slot.font = i < baked->fonts.size() ? baked->fonts[i] : nullptr;
        slot.standin.reset();  // a copy of a font of the old atlas
        slot.borrowed.clear();
        if (!slot.bold && slot.size == kBodyTextSize) {
            io.FontDefault = slot.font;
        }
    }
    lib.front = std::move(baked);
    lib.standin.reset();
}

FontSlot* find_slot(FontLibrary& lib, float size, bool bold) {
    for (FontSlot& slot : lib.slots) {
        if (slot.bold == bold && std::fabs(slot.size - size) < 0.01f) {
            return &slot;
        }
    }
    return nullptr;
}

// Maps one decoded character to the code the atlas knows it by; 0 for characters to drop.
// An emoji outside the BMP gets a private code; whether the emoji font has it is the build's
// to find out (without it, the code draws as the missing-glyph mark, like U+FFFD).
ImWchar atlas_code(FontLibrary& lib, char32_t cp) {
    if (is_variation_selector(cp)) {
        return 0;
    }
    if (cp <= 0xFFFF) {
        return static_cast<ImWchar>(cp);
    }
    if (auto it = lib.private_codes.find(cp); it != lib.private_codes.end()) {
        return it->second;
    }
    const auto next = static_cast<std::size_t>(kFirstPrivateCode) + lib.private_codes.size();
    if (next > kLastPrivateCode) {
        return 0xFFFD;
    }
    const auto code = static_cast<ImWchar>(next);
    lib.private_codes.emplace(cp, code);
    return code;
}

// The size whose characters `font` draws: the one it was built for or stands in for. ImGui's
// small font, which serves before the first build, and no font at all stand for the body text
// size, which ImGui draws with when no font is pushed.
FontSlot& slot_of(FontLibrary& lib, const ImFont* font) {
    for (FontSlot& slot : lib.slots) {
        if (font == slot.font || font == slot.standin.get()) {
            return slot;
        }
    }
    return lib.slots.front();
}

// Until a build bakes `code` for `slot`, the glyph of the nearest size that has it stands in,
// scaled to `font`: a slightly soft character rather than the missing-glyph mark. Only glyphs
// baked at their own size are lent, and only within the atlas the frames draw with.
void lend_glyph(FontLibrary& lib, FontSlot& slot, ImFont& font, ImWchar code) {
    if (!lib.front || font.ContainerAtlas != &lib.front->atlas) {
        return;
    }
    const ImFont* lender = nullptr;
    const ImFontGlyph* glyph = nullptr;
    float best = 1e9f;
    for (const FontSlot& other : lib.slots) {
        if (!other.font || other.font == &font || other.borrowed.count(code)) {
            continue;
        }
        // A different weight counts as far off as a size 100 px away.
        const float distance =
            std::fabs(other.size - slot.size) + (other.bold == slot.bold ? 0.0f : 100.0f);
        const ImFontGlyph* found = other.font->FindGlyphNoFallback(code);
        if (found && distance < best) {
            best = distance;
            lender = other.font;
            glyph = found;
        }
    }
    if (!glyph) {
        return;
    }
    const ImFontGlyph g = *glyph;
    const float k = font.FontSize / lender->FontSize;
    font.AddGlyph(nullptr, code, g.X0 * k, g.Y0 * k, g.X1 * k, g.Y1 * k, g.U0, g.V0, g.U1, g.V1,
                  g.AdvanceX * k);
    font.Glyphs.back().Colored = g.Colored;
    font.BuildLookupTable();
    if (&font == slot.font) {
        slot.borrowed.insert(code);
    }
}

// Notes `code` as drawn at `slot`'s size with `font`, unless that is the size's own built font
// and has it baked; a glyph `font` lacks is lent meanwhile.
void note(FontLibrary& lib, FontSlot& slot, ImFont* font, ImWchar code) {
    if (code < 0x20) {
        return;
    }
    const bool has = font && font->FindGlyphNoFallback(code);
    if (has && font == slot.font && (slot.borrowed.empty() || !slot.borrowed.count(code))) {
        return;
    }
    if (slot.chars.insert(code).second) {
        lib.dirty = true;
    }
    if (font && !has) {
        lend_glyph(lib, slot, *font, code);
    }
}

// A stand-in for a size not built yet: a copy of the nearest size built of the same weight
// (of any weight, or ImGui's small font, when there is none).
std::unique_ptr<ImFont> stand_in_for(const FontLibrary& lib, float size, bool bold) {
    const ImFont* nearest = lib.standin ? lib.standin->Fonts[0] : nullptr;
    float best = 1e9f;
    for (const FontSlot& slot : lib.slots) {
        // A different weight counts as far off as a size 100 px away.
        const float distance = std::fabs(slot.size - size) + (slot.bold == bold ? 0.0f : 100.0f);
        if (slot.font && distance < best) {
            best = distance;
            nearest = slot.font;
        }
    }
    if (!nearest) {
        return nullptr;
    }
    auto copy = std::make_unique<ImFont>(*nearest);
    copy->BuildLookupTable();  // its fallback glyph pointed into the original
    return copy;
}

ImFont* current_font(ImFont* font) {
    if (font) {
        return font;
    }
    if (ImGui::GetCurrentContext() && ImGui::GetFont() && ImGui::GetFont()->ContainerAtlas) {
        return ImGui::GetFont();
    }
    return ImGui::GetCurrentContext() ? ImGui::GetIO().FontDefault : nullptr;
}

// The font files found, mapped and opened: the slow part of start-up's font work, and none of
// it needs the window, so it runs beside the window's creation.
std::shared_ptr<FontData> load_font_data(const FontFiles& files) {
    auto data = std::make_shared<FontData>();
    data->regular = MappedFile(files.regular);
    if (!data->regular.empty()) {
        data->bold = MappedFile(files.bold);
        data->symbols = MappedFile(files.symbols);
    }
    FT_Library ft = nullptr;
    if (FT_Init_FreeType(&ft) == 0) {
        data->freetype.reset(ft);
        data->regular_face = open_face(ft, data->regular.bytes());
        data->symbols_face = open_face(ft, data->symbols.bytes());
        data->emoji_face = open_emoji_face(ft, files.emoji);
    }
    if (!data->regular_face) {
        data->regular = MappedFile();
        data->bold = MappedFile();
    }
    if (!data->regular.empty()) {
        std::string_view common(kCommonHangul);
        for (std::size_t i = 0; i < common.size();) {
            const char32_t cp = next_code_point(common, i);
            if (cp >= 0xAC00 && cp <= 0xD7A3) {
                data->common.push_back(static_cast<ImWchar>(cp));
            }
        }
    }
    return data;
}

FontDataFuture g_prepared;

}  // namespace

void prepare_fonts() {
    const auto load = [] { return load_font_data(find_font_files()); };
    try {
        g_prepared = std::async(std::launch::async, load).share();
    } catch (const std::system_error&) {
        // No thread to be had: the first build reads the files itself.
        g_prepared = std::async(std::launch::deferred, load).share();
    }
}

void prepare_fonts(const FontFiles& files) {
    g_prepared =
        std::async(std::launch::deferred, [files] { return load_font_data(files); }).share();
}

void install_fonts(ImGuiIO& io) {
    if (!g_prepared.valid()) {
        prepare_fonts();
    }
    auto lib = std::make_unique<FontLibrary>();
    lib->data = std::move(g_prepared);
    g_prepared = {};
    lib->slots.emplace_back(kBodyTextSize, false);
    // The atlases belong to the library, which swaps them as they are built; the one the
    // context made for itself is not used.
    ImGuiContext& context = *ImGui::GetCurrentContext();
    if (context.FontAtlasOwnedByContext) {
        IM_DELETE(io.Fonts);
        context.FontAtlasOwnedByContext = false;
    }
    // Until the first frame has named its sizes and characters, a stand-in atlas of ImGui's
    // own small font serves; the real atlas is then built once, with all of them, before
    // anything is shown. Every character drawn with the stand-in is noted.
    lib->standin = std::make_unique<ImFontAtlas>();
    lib->standin->AddFontDefault();
    lib->standin->Build();
    io.Fonts = lib->standin.get();
    io.FontDefault = nullptr;
    g_fonts = std::move(lib);
}

bool refresh_fonts(ImGuiIO& io) {
    if (!g_fonts) {
        return false;
    }
    FontLibrary& lib = *g_fonts;
    bool swapped = false;
    if (lib.building.valid()) {
        swap_in(lib, io, lib.take_build());
        swapped = true;
    }
    if (lib.dirty) {
        swap_in(lib, io, bake(lib.data.get(), take_order(lib)));
        swapped = true;
    }
    return swapped;
}

void build_fonts_in_background(std::function<void()> on_done) {
    if (!g_fonts || !g_fonts->dirty || g_fonts->building.valid()) {
        return;
    }
    FontLibrary& lib = *g_fonts;
    auto job = [data = lib.data, order = take_order(lib)] { return bake(data.get(), order); };
    std::promise<std::unique_ptr<BakedAtlas>> done;
    lib.building = done.get_future();
    try {
        lib.builder = std::thread([done = std::move(done), job, on_done]() mutable {
            done.set_value(job());
            if (on_done) {
                on_done();
            }
        });
    } catch (const std::system_error&) {
        // No thread to be had: built here and now.
        std::promise<std::unique_ptr<BakedAtlas>> now;
        lib.building = now.get_future();
        now.set_value(job());
    }
}

bool take_built_fonts(ImGuiIO& io) {
    if (!g_fonts || !g_fonts->building.valid() ||
        g_fonts->building.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        return false;
    }
    swap_in(*g_fonts, io, g_fonts->take_build());
    return true;
}

void add_typing_glyphs() {
    if (g_fonts && !g_fonts->with_typing) {
        g_fonts->with_typing = true;
        g_fonts->dirty = true;
    }
}

bool hangul_font_found() {
    // Known once an atlas was built from the files; never waits for them, which are still
    // being read while the window is created.
    if (!g_fonts || !g_fonts->front) {
        return true;
    }
    constexpr char32_t kGa = 0xAC00;  // 가
    return has_char(g_fonts->data.get()->regular_face.get(), kGa);
}

bool fonts_need_refresh() { return g_fonts && g_fonts->dirty; }

void set_font_scale(float scale) {
    if (g_fonts && scale > 0 && std::fabs(g_fonts->scale - scale) > 0.001f) {
        g_fonts->scale = scale;
        g_fonts->dirty = true;
    }
}

ImFont* ui_font(float size, bool bold) {
    if (!g_fonts) {
        return nullptr;
    }
    FontLibrary& lib = *g_fonts;
    FontSlot* slot = find_slot(lib, size, bold);
    if (!slot) {
        slot = &lib.slots.emplace_back(size, bold);
    }
    if (slot->font) {
        return slot->font;
    }
    lib.dirty = lib.dirty || !slot->ordered;
    if (!slot->standin) {
        slot->standin = stand_in_for(lib, size, bold);
    }
    return slot->standin.get();
}

ImFont* mono_font(float size) { return ui_font(size, false); }

std::string ui_text(std::string_view utf8, ImFont* font) {
    std::string out;
    out.reserve(utf8.size());
    FontLibrary* lib = g_fonts.get();
    ImFont* target = lib ? current_font(font) : nullptr;
    FontSlot* slot = lib ? &slot_of(*lib, target) : nullptr;
    for (std::size_t i = 0; i < utf8.size();) {
        const char32_t cp = next_code_point(utf8, i);
        if (!lib) {
            append_utf8(out, cp);
            continue;
        }
        const ImWchar code = atlas_code(*lib, cp);
        if (code == 0) {
            continue;
        }
        note(*lib, *slot, target, code);
        append_utf8(out, code);
    }
    return out;
}

void want_text(std::string_view utf8, ImFont* font) {
    if (!g_fonts) {
        return;
    }
    ImFont* target = current_font(font);
    FontSlot& slot = slot_of(*g_fonts, target);
    for (std::size_t i = 0; i < utf8.size();) {
        const ImWchar code = atlas_code(*g_fonts, next_code_point(utf8, i));
        if (code != 0) {
            note(*g_fonts, slot, target, code);
        }
    }
}

}  // namespace glintridge
