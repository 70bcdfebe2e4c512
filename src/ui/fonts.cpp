#include "ui/fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <imgui_freetype.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <system_error>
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
    float size = 0;
    bool bold = false;
    ImFont* font = nullptr;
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

struct FontLibrary {
    std::string regular;  // font file bytes, shared by every size: the atlas only borrows them
    std::string bold;
    std::string symbols;
    LibraryPtr freetype;
    FacePtr regular_face;
    FacePtr symbols_face;
    FacePtr emoji_face;

    std::vector<FontSlot> slots;
    std::set<ImWchar> wanted;           // characters beyond the base set, at every size
    std::map<ImWchar, Source> sources;  // decided for every wanted character
    std::map<char32_t, ImWchar> private_codes;  // emoji outside the BMP -> their atlas code
    std::map<ImWchar, EmojiBitmap> emoji;       // source bitmaps of the atlas' emoji
    ImVector<ImWchar> body_ranges;
    ImVector<ImWchar> other_ranges;
    ImVector<ImWchar> body_marks;  // punctuation and symbols of the text font, autohinted
    ImVector<ImWchar> other_marks;
    ImVector<ImWchar> symbol_ranges;
    std::vector<ImWchar> common;
    bool with_common = false;  // the common syllables are in the body sizes
    // Fonts handed out for a size not built yet. What is drawn with them says nothing about
    // what the right size holds, so every character drawn with them is noted.
    std::set<ImFont*> standins;
    float scale = 1.0f;  // screen pixels per logical pixel: the glyphs are drawn at that density
    bool dirty = true;
};

std::unique_ptr<FontLibrary> g_fonts;

FacePtr open_face(FT_Library lib, const std::string& bytes) {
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

Source decide_source(FontLibrary& lib, ImWchar code) {
    if (code >= kFirstPrivateCode && code <= kLastPrivateCode) {
        return lib.emoji.count(code) ? Source::Emoji : Source::None;
    }
    if (has_char(lib.regular_face.get(), code) || (lib.regular.empty() && code < 0x100)) {
        return Source::Text;
    }
    if (lib.emoji_face) {
        if (auto bitmap = render_emoji(lib.emoji_face.get(), code)) {
            lib.emoji[code] = std::move(*bitmap);
            return Source::Emoji;
        }
    }
    if (has_char(lib.symbols_face.get(), code)) {
        return Source::Symbols;
    }
    return Source::None;
}

void add_base_ranges(ImFontGlyphRangesBuilder& builder) {
    static const ImWchar base[] = {0x0020, 0x007E, 0xFFFD, 0xFFFD, 0};
    builder.AddRanges(base);
}

void add_body_ranges(ImFontGlyphRangesBuilder& builder) {
    static const ImWchar body[] = {
        0x00A0, 0x00FF,  // Latin-1
        0x3131, 0x318E,  // Hangul compatibility jamo: what an input method shows mid-syllable
        0,
    };
    builder.AddRanges(body);
}

void add_body_marks(ImFontGlyphRangesBuilder& builder) {
    static const ImWchar marks[] = {
        0x2010, 0x2027,  // dashes, quotes, bullets, ellipsis
        0x2030, 0x203A,  // per mille, primes, angle quotes
        0,
    };
    builder.AddRanges(marks);
}

// Punctuation and symbol blocks. NanumGothic's own instructions for these glyphs put both
// edges of a thin stroke on the same pixel row at text sizes: an arrow loses its shaft, a dash
// vanishes. They are baked with the autohinter instead, which keeps such strokes a pixel thick.
bool is_mark(ImWchar code) {
    return code >= 0x2000 && code <= 0x2BFF;
}

// Rebuilds the whole atlas from the slots and the wanted characters.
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

void build_atlas(FontLibrary& lib, ImGuiIO& io) {
    ImFontAtlas* atlas = io.Fonts;
    atlas->Clear();
    atlas->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    atlas->FontBuilderFlags = 0;  // the font's own hinting: the crispest Hangul at these sizes

    ImFontGlyphRangesBuilder text_chars;
    ImFontGlyphRangesBuilder mark_chars;
    ImFontGlyphRangesBuilder symbol_chars;
    std::vector<ImWchar> emoji_codes;
    add_base_ranges(text_chars);
    for (ImWchar code : lib.wanted) {
        auto it = lib.sources.find(code);
        if (it == lib.sources.end()) {
            it = lib.sources.emplace(code, decide_source(lib, code)).first;
        }
        switch (it->second) {
            case Source::Text:
                (is_mark(code) ? mark_chars : text_chars).AddChar(code);
                break;
            case Source::Symbols:
                symbol_chars.AddChar(code);
                break;
            case Source::Emoji:
                emoji_codes.push_back(code);
                break;
            case Source::None:
                break;
        }
    }
    lib.other_ranges.clear();
    text_chars.BuildRanges(&lib.other_ranges);
    lib.other_marks.clear();
    mark_chars.BuildRanges(&lib.other_marks);
    add_body_ranges(text_chars);
    add_body_marks(mark_chars);
    if (lib.with_common) {
        for (ImWchar c : lib.common) {
            text_chars.AddChar(c);
        }
    }
    lib.body_ranges.clear();
    text_chars.BuildRanges(&lib.body_ranges);
    lib.body_marks.clear();
    mark_chars.BuildRanges(&lib.body_marks);
    lib.symbol_ranges.clear();
    symbol_chars.BuildRanges(&lib.symbol_ranges);

    std::vector<PendingEmoji> pending;
    for (FontSlot& slot : lib.slots) {
        const bool body = !slot.bold && std::find(std::begin(kBodySizes), std::end(kBodySizes),
                                                  slot.size) != std::end(kBodySizes);
        // Drawn at the screen's density; scale_to_logical() gives the font its logical size back.
        const float raster = slot.size * lib.scale;
        ImFontConfig cfg;
        cfg.SizePixels = raster;
        cfg.OversampleH = 1;
        cfg.OversampleV = 1;
        cfg.PixelSnapH = true;
        cfg.GlyphRanges = body ? lib.body_ranges.Data : lib.other_ranges.Data;
        if (lib.regular.empty()) {
            slot.font = atlas->AddFontDefault(&cfg);
            if (slot.bold) {
                atlas->ConfigData.back().FontBuilderFlags = ImGuiFreeTypeBuilderFlags_Bold;
            }
        } else {
            const std::string& bytes = slot.bold && !lib.bold.empty() ? lib.bold : lib.regular;
            // Owned-by-atlas stops ImGui 1.86 from copying the whole file for every size; the
            // flag is cleared right after, so the atlas never frees what it only borrows.
            cfg.FontData = const_cast<char*>(bytes.data());
            cfg.FontDataSize = static_cast<int>(bytes.size());
            cfg.FontDataOwnedByAtlas = true;
            if (slot.bold && lib.bold.empty()) {
                cfg.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_Bold;
            }
            slot.font = atlas->AddFont(&cfg);
            atlas->ConfigData.back().FontDataOwnedByAtlas = false;
            const ImVector<ImWchar>& marks = body ? lib.body_marks : lib.other_marks;
            if (marks.Size > 1) {
                ImFontConfig mark = cfg;
                mark.MergeMode = true;
                mark.GlyphRanges = marks.Data;
                mark.FontBuilderFlags |= ImGuiFreeTypeBuilderFlags_ForceAutoHint;
                atlas->AddFont(&mark);
                atlas->ConfigData.back().FontDataOwnedByAtlas = false;
            }
        }
        if (!lib.symbols.empty() && lib.symbol_ranges.Size > 1) {
            ImFontConfig sym;
            sym.MergeMode = true;
            sym.SizePixels = raster;
            sym.OversampleH = 1;
            sym.OversampleV = 1;
            sym.PixelSnapH = true;
            sym.GlyphRanges = lib.symbol_ranges.Data;
            sym.FontData = lib.symbols.data();
            sym.FontDataSize = static_cast<int>(lib.symbols.size());
            sym.FontDataOwnedByAtlas = true;
            if (slot.bold) {
                sym.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_Bold;
            }
            atlas->AddFont(&sym);
            atlas->ConfigData.back().FontDataOwnedByAtlas = false;
        }
        for (ImWchar code : emoji_codes) {
            const EmojiBitmap& src = lib.emoji.at(code);
            // Fit the emoji in a square of the text size, keeping its aspect; whole pixels
            // only, or neighbouring atlas pixels bleed in.
            const int side = std::max(1, static_cast<int>(std::lround(raster)));
            const double scale = static_cast<double>(side) / std::max(src.width, src.height);
            const int w = std::max(1, static_cast<int>(std::lround(src.width * scale)));
            const int h = std::max(1, static_cast<int>(std::lround(src.height * scale)));
            const int rect = atlas->AddCustomRectFontGlyph(slot.font, code, w, h,
                                                           static_cast<float>(w + 1));
            pending.push_back({slot.font, code, rect, w, h});
        }
    }
    atlas->TexPixelsUseColors = !pending.empty();
    atlas->Build();

    unsigned char* pixels = nullptr;
    int tex_w = 0;
    int tex_h = 0;
    atlas->GetTexDataAsRGBA32(&pixels, &tex_w, &tex_h);
    for (const PendingEmoji& e : pending) {
        const ImFontAtlasCustomRect* r = atlas->GetCustomRectByIndex(e.rect);
        const std::vector<unsigned char> img = box_filter(lib.emoji.at(e.code), e.width, e.height);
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
    if (lib.scale != 1.0f) {
        for (const FontSlot& slot : lib.slots) {
            scale_to_logical(*slot.font, 1.0f / lib.scale);
        }
    }
    io.FontDefault = nullptr;
    for (const FontSlot& slot : lib.slots) {
        if (!slot.bold && slot.size == kBodyTextSize) {
            io.FontDefault = slot.font;
        }
    }
    lib.standins.clear();
    lib.dirty = false;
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
    if (next > kLastPrivateCode || !lib.emoji_face) {
        return 0xFFFD;
    }
    auto bitmap = render_emoji(lib.emoji_face.get(), cp);
    if (!bitmap) {
        return 0xFFFD;
    }
    const auto code = static_cast<ImWchar>(next);
    lib.private_codes.emplace(cp, code);
    lib.emoji.emplace(code, std::move(*bitmap));
    return code;
}

void note(FontLibrary& lib, ImFont* font, ImWchar code) {
    if (code < 0x20 || lib.wanted.count(code)) {
        return;
    }
    if (font && !lib.standins.count(font) && font->FindGlyphNoFallback(code)) {
        return;
    }
    lib.wanted.insert(code);
    lib.dirty = true;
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

}  // namespace

namespace {

// The font files read and opened: the slow part of start-up's font work, and none of it needs
// the window, so it runs beside the window's creation.
std::unique_ptr<FontLibrary> load_font_library() {
    auto lib = std::make_unique<FontLibrary>();
    const FontFiles files = find_font_files();
    lib->regular = read_whole_file(files.regular).value_or("");
    if (!lib->regular.empty()) {
        lib->bold = read_whole_file(files.bold).value_or("");
        lib->symbols = read_whole_file(files.symbols).value_or("");
    }
    FT_Library ft = nullptr;
    if (FT_Init_FreeType(&ft) == 0) {
        lib->freetype.reset(ft);
        lib->regular_face = open_face(ft, lib->regular);
        lib->symbols_face = open_face(ft, lib->symbols);
        lib->emoji_face = open_emoji_face(ft, files.emoji);
    }
    if (!lib->regular_face) {
        lib->regular.clear();
        lib->bold.clear();
    }
    if (!lib->regular.empty()) {
        std::string_view common(kCommonHangul);
        for (std::size_t i = 0; i < common.size();) {
            const char32_t cp = next_code_point(common, i);
            if (cp >= 0xAC00 && cp <= 0xD7A3) {
                lib->common.push_back(static_cast<ImWchar>(cp));
            }
        }
    }
    return lib;
}

std::future<std::unique_ptr<FontLibrary>> g_prepared;

}  // namespace

void prepare_fonts() {
    try {
        g_prepared = std::async(std::launch::async, load_font_library);
    } catch (const std::system_error&) {
        // No thread to be had: install_fonts reads the files itself.
    }
}

void install_fonts(ImGuiIO& io) {
    std::unique_ptr<FontLibrary> lib =
        g_prepared.valid() ? g_prepared.get() : load_font_library();
    lib->slots.push_back({kBodyTextSize, false, nullptr});
    g_fonts = std::move(lib);
    // Until the first frame has named its sizes and characters, a stand-in atlas of ImGui's
    // own small font serves; the real atlas is then built once, with all of them, before
    // anything is shown.
    ImFontAtlas* atlas = io.Fonts;
    atlas->Clear();
    atlas->FontBuilderIO = nullptr;
    atlas->AddFontDefault();
    atlas->Build();
    io.FontDefault = nullptr;
    g_fonts->dirty = false;
}

bool refresh_fonts(ImGuiIO& io) {
    if (!g_fonts || !g_fonts->dirty) {
        return false;
    }
    build_atlas(*g_fonts, io);
    return true;
}

void add_typing_glyphs() {
    if (g_fonts && !g_fonts->with_common) {
        g_fonts->with_common = true;
        g_fonts->dirty = true;
    }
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
    if (FontSlot* slot = find_slot(lib, size, bold)) {
        if (slot->font) {
            return slot->font;
        }
        lib.dirty = true;
    } else {
        lib.slots.push_back({size, bold, nullptr});
        lib.dirty = true;
    }
    ImFont* nearest = nullptr;
    float best = 1e9f;
    for (const FontSlot& slot : lib.slots) {
        if (slot.font && slot.bold == bold && std::fabs(slot.size - size) < best) {
            best = std::fabs(slot.size - size);
            nearest = slot.font;
        }
    }
    if (nearest) {
        lib.standins.insert(nearest);
    }
    return nearest;
}

ImFont* mono_font(float size) { return ui_font(size, false); }

std::string ui_text(std::string_view utf8, ImFont* font) {
    std::string out;
    out.reserve(utf8.size());
    FontLibrary* lib = g_fonts.get();
    ImFont* target = lib ? current_font(font) : nullptr;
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
        note(*lib, target, code);
        append_utf8(out, code);
    }
    return out;
}

void want_text(std::string_view utf8, ImFont* font) {
    if (!g_fonts) {
        return;
    }
    ImFont* target = current_font(font);
    for (std::size_t i = 0; i < utf8.size();) {
        const ImWchar code = atlas_code(*g_fonts, next_code_point(utf8, i));
        if (code != 0) {
            note(*g_fonts, target, code);
        }
    }
}

}  // namespace glintridge
