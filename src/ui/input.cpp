/*
 * Gathers SDL events into an InputState between two frames and passes the result to ImGui in one
 * step. process_event adds each event or refuses it, and after a refusal the same event has to be
 * offered again once apply_input has run, since that call empties the collected text and lifts the
 * block set by an Enter or comma. Text still being composed stays apart from the typed text and is
 * painted over the focused field by draw_composition, which needs the caret position ImGui wrote
 * during the frame, so it runs after the fields and before rendering.
 */
#include "ui/input.h"

#include <cfloat>
#include <cmath>

#include <imgui_internal.h>

#include "ui/fonts.h"
#include "ui/theme.h"

namespace glintridge {

namespace {

// SDL numbers the buttons left, middle, right, but ImGui's arrays go left, right, middle, hence
// the explicit mapping. Other buttons give -1, which callers must test before indexing.
int mouse_index(Uint8 button) {
    switch (button) {
        case SDL_BUTTON_LEFT:
            return 0;
        case SDL_BUTTON_RIGHT:
            return 1;
        case SDL_BUTTON_MIDDLE:
            return 2;
        default:
            return -1;
    }
}

bool is_enter(SDL_Scancode code) {
    return code == SDL_SCANCODE_RETURN || code == SDL_SCANCODE_KP_ENTER;
}

// The input method keeps composing in its own buffer; we take what it shows as final.
void commit_composition(InputState& input, std::uint32_t now_ms) {
    // Appending keeps text typed earlier in the same frame ahead of the syllable. The copy in echo
    // lets take_text recognise the input method's own delivery: after a commit at 5000 ms, the
    // same text at 5040 is dropped, but at 6000 it counts as new typing.
    input.typed += input.composition;
    input.echo = input.composition;
    input.echo_deadline_ms = now_ms + 1000;
    input.composition.clear();
}

// A mouse button pressed. False when the press has to wait for the next frame: a syllable
// being composed is committed into the focused field first.
bool take_button_down(InputState& input, const SDL_MouseButtonEvent& button, std::uint32_t now_ms) {
    const int i = mouse_index(button.button);
    // An unmapped button is reported as taken; returning false would make the caller offer it
    // again for nothing.
    if (i < 0) {
        return true;
    }
    // The commit empties the composition, so the same press gets past this test when it is offered
    // again.
    if (!input.composition.empty()) {
        commit_composition(input, now_ms);
        return false;
    }
    input.mouse_pos = ImVec2(static_cast<float>(button.x), static_cast<float>(button.y));
    input.mouse_down[i] = true;
    input.mouse_pressed[i] = true;
    return true;
}

void take_key(InputState& input, const SDL_KeyboardEvent& key, std::uint32_t now_ms) {
    const SDL_Scancode code = key.keysym.scancode;
    // Stored before the range check, so modifiers stay current even for a key that has no slot in
    // the arrays.
    input.modifiers = key.keysym.mod;
    if (code < 0 || code >= SDL_NUM_SCANCODES) {
        return;
    }
    const bool down = key.type == SDL_KEYDOWN;
    if (down && is_enter(code) && !input.composition.empty()) {
        // Enter ends the composition: the whole text, last syllable included, reaches
        // the field in the same frame as the Enter that acts on it.
        commit_composition(input, now_ms);
    }
    input.key_down[code] = down;
    if (down) {
        input.key_pressed[code] = true;
        // Only the press ends the batch; the release of Enter is an ordinary event.
        if (is_enter(code)) {
            input.batch_ended = true;
        }
    }
}

void take_text(InputState& input, const std::string& text, std::uint32_t now_ms) {
    // SDL_TICKS_PASSED compares by signed difference, so the deadline still works when the
    // millisecond counter wraps around.
    const bool echo = !input.echo.empty() && text == input.echo &&
                      !SDL_TICKS_PASSED(now_ms, input.echo_deadline_ms);
    // Cleared whether or not it matched: one commit can swallow at most one text event, and a user
    // who types the same syllable again gets it.
    input.echo.clear();
    input.composition.clear();
    if (!echo) {
        input.typed += text;
        if (text.find(',') != std::string::npos) {
            input.batch_ended = true;
        }
    }
}

void take_window_event(InputState& input, const SDL_WindowEvent& window) {
    // ImGui reads this position as no mouse at all, so nothing stays hovered after the pointer
    // leaves.
    if (window.event == SDL_WINDOWEVENT_LEAVE) {
        input.mouse_pos = ImVec2(-FLT_MAX, -FLT_MAX);
    } else if (window.event == SDL_WINDOWEVENT_FOCUS_GAINED ||
               window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
        input.focused = window.event == SDL_WINDOWEVENT_FOCUS_GAINED;
        input.focus_changed = true;
    }
}

}  // namespace

bool process_event(InputState& input, const SDL_Event& event, std::uint32_t now_ms) {
    // Tested before the event type, so even mouse moves and key releases wait and the order of
    // events is kept. Nothing in input has changed when this returns false.
    if (input.batch_ended) {
        return false;
    }
    switch (event.type) {
        case SDL_MOUSEMOTION:
            input.mouse_pos = ImVec2(static_cast<float>(event.motion.x),
                                     static_cast<float>(event.motion.y));
            break;
        case SDL_MOUSEBUTTONDOWN:
            return take_button_down(input, event.button, now_ms);
        case SDL_MOUSEBUTTONUP: {
            const int i = mouse_index(event.button.button);
            if (i >= 0) {
                input.mouse_down[i] = false;
            }
            break;
        }
        case SDL_MOUSEWHEEL:
            input.wheel_x += static_cast<float>(event.wheel.x);
            input.wheel_y += static_cast<float>(event.wheel.y);
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            take_key(input, event.key, now_ms);
            break;
        case SDL_TEXTINPUT:
            take_text(input, event.text.text, now_ms);
            break;
        case SDL_TEXTEDITING:
            input.composition = event.edit.text;
            // A new composition means the next text event belongs to it and must not be taken for
            // an echo. An empty edit only ends a composition, so the pending echo survives it.
            if (!input.composition.empty()) {
                input.echo.clear();
            }
            break;
        case SDL_WINDOWEVENT:
            take_window_event(input, event.window);
            break;
        default:
            break;
    }
    return true;
}

void apply_input(InputState& input, ImGuiIO& io) {
    io.MousePos = input.mouse_pos;
    for (int i = 0; i < 3; ++i) {
        // A click pressed and released between two frames has mouse_down false but mouse_pressed
        // true; it shows as down for this frame and up in the next, so ImGui sees both edges. The
        // keys below work the same way.
        io.MouseDown[i] = input.mouse_down[i] || input.mouse_pressed[i];
        input.mouse_pressed[i] = false;
    }
    io.MouseWheel += input.wheel_y;
    io.MouseWheelH += input.wheel_x;
    input.wheel_x = input.wheel_y = 0;
    for (int i = 0; i < SDL_NUM_SCANCODES && i < IM_ARRAYSIZE(io.KeysDown); ++i) {
        io.KeysDown[i] = input.key_down[i] || input.key_pressed[i];
        input.key_pressed[i] = false;
    }
    io.KeyShift = (input.modifiers & KMOD_SHIFT) != 0;
    io.KeyCtrl = (input.modifiers & KMOD_CTRL) != 0;
    io.KeyAlt = (input.modifiers & KMOD_ALT) != 0;
    io.KeySuper = (input.modifiers & KMOD_GUI) != 0;
    input.batch_ended = false;
    if (!input.typed.empty()) {
        // Noting the characters before the field draws them lets the next font refresh include any
        // missing glyph.
        want_text(input.typed, io.FontDefault);
        io.AddInputCharactersUTF8(input.typed.c_str());
        input.typed.clear();
    }
    if (input.focus_changed) {
        io.AddFocusEvent(input.focused);
        input.focus_changed = false;
    }
    // InputText writes the caret position here every frame it is focused; reset, it tells
    // draw_composition whether a field has the focus in this frame.
    ImGuiContext& g = *ImGui::GetCurrentContext();
    g.PlatformImePos = g.PlatformImeLastPos = ImVec2(FLT_MAX, FLT_MAX);
}

// The values index io.KeysDown, which apply_input fills by scancode. Scancodes name physical keys,
// so the letter shortcuts stay in place whichever layout is active.
void set_key_map(ImGuiIO& io) {
    io.KeyMap[ImGuiKey_Tab] = SDL_SCANCODE_TAB;
    io.KeyMap[ImGuiKey_LeftArrow] = SDL_SCANCODE_LEFT;
    io.KeyMap[ImGuiKey_RightArrow] = SDL_SCANCODE_RIGHT;
    io.KeyMap[ImGuiKey_UpArrow] = SDL_SCANCODE_UP;
    io.KeyMap[ImGuiKey_DownArrow] = SDL_SCANCODE_DOWN;
    io.KeyMap[ImGuiKey_PageUp] = SDL_SCANCODE_PAGEUP;
    io.KeyMap[ImGuiKey_PageDown] = SDL_SCANCODE_PAGEDOWN;
    io.KeyMap[ImGuiKey_Home] = SDL_SCANCODE_HOME;
    io.KeyMap[ImGuiKey_End] = SDL_SCANCODE_END;
    io.KeyMap[ImGuiKey_Insert] = SDL_SCANCODE_INSERT;
    io.KeyMap[ImGuiKey_Delete] = SDL_SCANCODE_DELETE;
    io.KeyMap[ImGuiKey_Backspace] = SDL_SCANCODE_BACKSPACE;
    io.KeyMap[ImGuiKey_Space] = SDL_SCANCODE_SPACE;
    io.KeyMap[ImGuiKey_Enter] = SDL_SCANCODE_RETURN;
    io.KeyMap[ImGuiKey_Escape] = SDL_SCANCODE_ESCAPE;
    io.KeyMap[ImGuiKey_KeyPadEnter] = SDL_SCANCODE_KP_ENTER;
    io.KeyMap[ImGuiKey_A] = SDL_SCANCODE_A;
    io.KeyMap[ImGuiKey_C] = SDL_SCANCODE_C;
    io.KeyMap[ImGuiKey_V] = SDL_SCANCODE_V;
    io.KeyMap[ImGuiKey_X] = SDL_SCANCODE_X;
    io.KeyMap[ImGuiKey_Y] = SDL_SCANCODE_Y;
    io.KeyMap[ImGuiKey_Z] = SDL_SCANCODE_Z;
}

void draw_composition(InputState& input, bool dark) {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    const ImVec2 caret = g.PlatformImePos;
    if (caret.x == FLT_MAX) {
        return;
    }
    const int line = static_cast<int>(std::lround(ImGui::GetIO().FontDefault
                                                      ? ImGui::GetIO().FontDefault->FontSize
                                                      : kBodyTextSize));
    // The input method's windows are placed in the window's pixels, which are more than the
    // logical ones on a scaled Windows monitor.
    const ImVec2 pixels = ImGui::GetIO().DisplayFramebufferScale;
    // With a caret at (100, 40), a line of 13 and a scale of 1.5, this gives x 150, y 60 and
    // height 20, as 19.5 rounds up.
    const SDL_Rect rect{static_cast<int>(caret.x * pixels.x), static_cast<int>(caret.y * pixels.y),
                        1, static_cast<int>(std::lround(line * pixels.y))};
    if (rect.x != input.text_input_rect.x || rect.y != input.text_input_rect.y ||
        rect.h != input.text_input_rect.h) {
        input.text_input_rect = rect;
        SDL_Rect copy = rect;
        SDL_SetTextInputRect(&copy);
    }
    // Tested only after the rectangle is updated, so the candidate window is already in place when
    // the next composition starts.
    if (input.composition.empty()) {
        return;
    }
    ImFont* font = ui_font(kBodyTextSize);
    // Converted for the font it is drawn with, so glyphs missing at this size are noted for the
    // next refresh.
    const std::string text = ui_text(input.composition, font);
    const float size = font ? font->FontSize : kBodyTextSize;
    const ImVec2 extent = font ? font->CalcTextSizeA(size, FLT_MAX, 0, text.c_str())
                               : ImGui::CalcTextSize(text.c_str());
    const ImVec2 at(std::round(caret.x + 1), std::round(caret.y));
    const Palette& p = palette(dark);
    // The foreground list lies over all windows; the filled box hides the field's own text behind
    // the syllable, since the field does not make room for it.
    ImDrawList* draw = ImGui::GetForegroundDrawList();
    draw->AddRectFilled(ImVec2(at.x - 1, at.y), ImVec2(at.x + extent.x + 1, at.y + size + 1),
                        to_u32(theme_visuals(dark).extreme_bg));
    draw->AddText(font, size, at, to_u32(p.text_primary), text.c_str());
    // The underline marks the syllable as not yet part of the text.
    draw->AddLine(ImVec2(at.x, at.y + size), ImVec2(at.x + extent.x, at.y + size),
                  to_u32(p.accent), 1.0f);
}

int ms_until_caret_blink() {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    // InputTextState keeps the last edited field's ID after another widget becomes active, so
    // having an active item is not enough.
    if (g.ActiveId == 0 || g.InputTextState.ID != g.ActiveId) {
        return -1;
    }
    // ImGui 1.86 shows the caret for the first 0.8 s of every 1.2 s.
    const float phase = std::fmod(std::max(0.0f, g.InputTextState.CursorAnim), 1.2f);
    // At phase 0 the caret goes off in 0.8 s and the result is 801; at phase 1.0 it returns in
    // about 0.2 s. Rounding up and adding 1 ms makes the loop wake after the change, not just
    // before it.
    const float wait = phase <= 0.8f ? 0.8f - phase : 1.2f - phase;
    return static_cast<int>(std::ceil(wait * 1000.0f)) + 1;
}

}  // namespace glintridge
