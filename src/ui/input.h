#pragma once

#include <SDL.h>

#include <array>
#include <cstdint>
#include <string>

#include <imgui.h>

namespace glintridge {

// What the frame loop learnt from SDL since the last frame, handed to ImGui right before the
// frame starts. The loop translates the events itself (instead of the SDL backend) so that a
// click can be held back for one frame and so that tests feed the very same path.
struct InputState {
    ImVec2 mouse_pos{-FLT_MAX, -FLT_MAX};
    std::array<bool, 3> mouse_down{};
    std::array<bool, 3> mouse_pressed{};  // a press seen since the last frame, even if released
    float wheel_x = 0;
    float wheel_y = 0;
    std::array<bool, SDL_NUM_SCANCODES> key_down{};
    std::array<bool, SDL_NUM_SCANCODES> key_pressed{};
    std::uint16_t modifiers = 0;  // SDL_Keymod
    std::string typed;            // committed text not yet given to ImGui
    bool focus_changed = false;
    bool focused = true;
    // A comma or an Enter was taken since the last frame: every later event waits for the
    // next frame, so a field that acts on them sees the text before them alone.
    bool batch_ended = false;

    // The syllable an input method is composing; not part of any field until committed.
    std::string composition;
    // What we committed ourselves on Enter or a click; the input method usually sends the
    // same text again a moment later, which must not land twice.
    std::string echo;
    std::uint32_t echo_deadline_ms = 0;

    // Where the candidate window was last placed, to tell SDL only about changes.
    SDL_Rect text_input_rect{-1, -1, 0, 0};
};

// Takes one SDL event. Returns false when the event has to wait for the next frame: a click
// that arrives while a syllable is being composed (the syllable is committed into the focused
// field in this frame, before the click moves the focus away), and any event after a typed
// comma or an Enter. A frame thus never brings text from both sides of a comma or an Enter,
// however fast the keys come; a single text event holding several commas (as some input
// methods deliver a pasted text) still arrives whole.
bool process_event(InputState& input, const SDL_Event& event, std::uint32_t now_ms);

// Gives the collected input to ImGui; call right before ImGui::NewFrame().
void apply_input(InputState& input, ImGuiIO& io);

// ImGui's key map onto SDL scancodes, the index the loop uses for io.KeysDown.
void set_key_map(ImGuiIO& io);

// End of a frame: draws the syllable being composed at the caret of the focused text field and
// moves the input method's candidate window there.
void draw_composition(InputState& input, bool dark);

// Milliseconds until the text caret of the focused field blinks, or -1 when no field is focused.
int ms_until_caret_blink();

}  // namespace glintridge
