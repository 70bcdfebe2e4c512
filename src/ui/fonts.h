#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <imgui.h>

#include "ui/font_files.h"

namespace glintridge {

// Size of the toolkit's own widgets (buttons, fields, plain labels), in logical pixels.
constexpr float kBodyTextSize = 13.0f;

// Starts finding and reading the font files on a thread of their own, so that work overlaps
// the window's creation. Optional: install_fonts starts it itself when this was not called.
void prepare_fonts();
// The same with `files` in place of the system's fonts (tests).
void prepare_fonts(const FontFiles& files);

// Installs the fonts: the system's Hangul font (ImGui's default font when none can be read),
// regular and bold, with the UI's emoji as colour glyphs. Until the first frame has asked for
// its sizes and characters the atlas holds ImGui's small built-in font only; a build then makes
// the real atlas once, with all of them; each size holds ASCII and what was drawn at it. The
// atlases belong to the fonts, not to the context: io.Fonts changes with every build.
void install_fonts(ImGuiIO& io);

// Call before ImGui::NewFrame(). Text drawn since the last build may have needed glyphs or a
// size the atlas lacks; then the atlas is rebuilt here (a build already started is waited for)
// and true is returned, and the renderer must upload the font texture again. Every ImFont*
// handed out earlier is invalid after that.
bool refresh_fonts(ImGuiIO& io);

// Starts building, on a thread of its own, an atlas with everything asked for so far, when
// something is missing and no build is under way. The frames go on with the current atlas
// (a missing glyph shows as the missing-glyph mark, a missing size as the nearest one) until
// take_built_fonts() swaps the new one in. `on_done` is called on the building thread once the
// atlas can be taken.
void build_fonts_in_background(std::function<void()> on_done = {});

// Call before ImGui::NewFrame(): when the background build is done, makes its atlas the one
// drawn with and returns true; the renderer must upload the font texture again, and every
// ImFont* handed out earlier is invalid.
bool take_built_fonts(ImGuiIO& io);

// Adds what typing needs at the body sizes: the 2,350 common Hangul syllables, the jamo an input
// method shows mid-syllable, Latin-1 and punctuation, so that typing rarely waits for a rebuild;
// from then on every size also holds the characters drawn at any other. The window calls it
// once its first frame is on screen: start-up does not wait for them.
void add_typing_glyphs();

// Whether the fonts draw Hangul. False when no font with Hangul was found: every Hangul
// character then shows as the missing-glyph mark. True until the first atlas is built.
bool hangul_font_found();
// What the window says then, in plain ASCII, the only text it can draw without such a font.
inline constexpr char kNoHangulFontNotice[] =
    "No Korean font found: install Malgun Gothic or Nanum Gothic";

// True when something drawn is in no build yet: the frame loop must not go idle then.
bool fonts_need_refresh();

// Screen pixels per logical pixel where the window is (1.5 at 150 %). The glyphs are drawn at
// that density, so text stays crisp at its logical size; a change rebuilds the atlas at the
// next refresh_fonts().
void set_font_scale(float scale);

// The font for a size and weight. Fetch it each frame, never keep it: a rebuild replaces it.
// A size not built yet is added at the next refresh; until then the nearest size stands in.
ImFont* ui_font(float size, bool bold = false);
// The log's face. The Hangul font leads the monospace family as well, so it is the same face.
ImFont* mono_font(float size);

// Every text handed to ImGui goes through this: emoji outside the Basic Multilingual Plane,
// which ImGui 1.86 cannot hold in its 16-bit characters, become the private code points of
// their atlas glyphs, and characters the atlas lacks for `font` (the current font when null)
// are noted so the next refresh adds them.
std::string ui_text(std::string_view utf8, ImFont* font = nullptr);

// Notes the characters of text that will be drawn (typed text, names from files) without
// converting it.
void want_text(std::string_view utf8, ImFont* font = nullptr);

}  // namespace glintridge
