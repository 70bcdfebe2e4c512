/*
 * Checks how SDL text, composition, key and mouse events turn into field text, first on
 * process_event alone and then through a whole UI. The ProcessEvent tests feed hand-built events
 * with explicit times into a bare InputState and read back typed, composition and the mouse
 * fields. A false return means the event was not taken and has to be handed in again. The
 * InputMethodTest cases put a TestField into a UiHarness, so the same rules show up as text in a
 * field, as a drawn composition and as the rectangle kept for the candidate window.
 */
#include "ui/input.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <imgui_stdlib.h>

#include "harness.h"

namespace glintridge {
namespace {

using testing::UiHarness;

// Every type other than SDL_TEXTINPUT fills the edit member of the event union, so pass only
// SDL_TEXTINPUT or SDL_TEXTEDITING.
SDL_Event text_event(Uint32 type, const char* text) {
    SDL_Event e{};
    e.type = type;
    if (type == SDL_TEXTINPUT) {
        // strncpy adds no terminator when the text fills the space; stopping one byte short keeps
        // the last zero byte of the cleared event as the terminator. A longer text is cut there,
        // possibly inside a UTF-8 character.
        std::strncpy(e.text.text, text, sizeof e.text.text - 1);
    } else {
        std::strncpy(e.edit.text, text, sizeof e.edit.text - 1);
    }
    return e;
}

// Only the type and the scancode are set; the keycode and the modifiers stay zero, so code under
// test has to recognise Enter by its scancode.
SDL_Event key_event(Uint32 type, SDL_Scancode code) {
    SDL_Event e{};
    e.type = type;
    e.key.keysym.scancode = code;
    return e;
}

SDL_Event mouse_down(int x, int y) {
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.x = x;
    e.button.y = y;
    return e;
}

// What reaches the fields, for event sequences an input method produces. Times in ms.
TEST(ProcessEvent, InputMethodSequencesGiveTheTextOnce) {
    struct Step {
        SDL_Event event;
        Uint32 at;
    };
    const struct {
        const char* name;
        std::vector<Step> steps;
        const char* typed;
        const char* composition;
    } rows[] = {
        {"committed text is taken as it comes",
         {{text_event(SDL_TEXTINPUT, "고양"), 0}},
         "고양",
         ""},
        {"a syllable being composed is not text yet",
         {{text_event(SDL_TEXTEDITING, "ㄱ"), 0}, {text_event(SDL_TEXTEDITING, "고"), 10}},
         "",
         "고"},
        {"the method commits the syllable itself",
         {{text_event(SDL_TEXTEDITING, "이"), 0}, {text_event(SDL_TEXTINPUT, "이"), 10}},
         "이",
         ""},
        {"Enter while composing commits the syllable with the Enter",
         {{text_event(SDL_TEXTEDITING, "이"), 0}, {key_event(SDL_KEYDOWN, SDL_SCANCODE_RETURN), 10}},
         "이",
         ""},
        {"the method's late commit of that syllable does not land twice",
         {{text_event(SDL_TEXTEDITING, "이"), 0},
          {key_event(SDL_KEYDOWN, SDL_SCANCODE_RETURN), 10},
          {text_event(SDL_TEXTINPUT, "이"), 40}},
         "이",
         ""},
        {"the same syllable typed again later is new text",
         {{text_event(SDL_TEXTEDITING, "이"), 0},
          {key_event(SDL_KEYDOWN, SDL_SCANCODE_RETURN), 10},
          {text_event(SDL_TEXTINPUT, "이"), 2000}},
         "이이",
         ""},
        {"a different text after Enter is new text",
         {{text_event(SDL_TEXTEDITING, "이"), 0},
          {key_event(SDL_KEYDOWN, SDL_SCANCODE_KP_ENTER), 10},
          {text_event(SDL_TEXTINPUT, "a"), 20}},
         "이a",
         ""},
        {"a composition the method withdraws leaves nothing",
         {{text_event(SDL_TEXTEDITING, "이"), 0}, {text_event(SDL_TEXTEDITING, ""), 10}},
         "",
         ""},
        {"Enter without a composition types nothing",
         {{key_event(SDL_KEYDOWN, SDL_SCANCODE_RETURN), 0}},
         "",
         ""},
    };
    for (const auto& row : rows) {
        InputState input;
        // Step times are offsets from 1000. The late commit at 40 is handled at 1040, 30 ms after
        // the Enter, and is dropped; the one at 2000 comes 1990 ms after the Enter and counts as
        // new text.
        for (const Step& step : row.steps) {
            if (!process_event(input, step.event, 1000 + step.at)) {
                // What follows an Enter waits for the next frame, as below.
                input.batch_ended = false;
                // The same event with the same time must be taken on the second try. True means
                // dealt with, not that text was added: the dropped late commit also ends in true.
                EXPECT_TRUE(process_event(input, step.event, 1000 + step.at)) << row.name;
            }
        }
        // Nothing clears typed between the steps, so it holds the text of the whole row, which is
        // why the syllable typed again later reads 이이.
        EXPECT_EQ(input.typed, row.typed) << row.name;
        EXPECT_EQ(input.composition, row.composition) << row.name;
    }
}

// However many keys come before the next frame, the frame's text ends at a comma or an Enter;
// a text event with commas inside (a pasted text) goes in whole.
TEST(ProcessEvent, EventsAfterACommaOrAnEnterWaitForTheNextFrame) {
    const SDL_Event click = mouse_down(10, 20);
    const struct {
        const char* name;
        SDL_Event end;
        const char* typed;
    } rows[] = {
        {"a typed comma", text_event(SDL_TEXTINPUT, ","), "a,"},
        {"a pasted text", text_event(SDL_TEXTINPUT, "b,c,d"), "ab,c,d"},
        {"Enter", key_event(SDL_KEYDOWN, SDL_SCANCODE_RETURN), "a"},
        {"Enter of the keypad", key_event(SDL_KEYDOWN, SDL_SCANCODE_KP_ENTER), "a"},
    };
    for (const auto& row : rows) {
        InputState input;
        EXPECT_TRUE(process_event(input, text_event(SDL_TEXTINPUT, "a"), 1000)) << row.name;
        EXPECT_TRUE(process_event(input, row.end, 1000)) << row.name;
        // batch_ended is not reset here, so one refusal does not let the next event through: all
        // three are refused and typed stays as the end event left it. An Enter adds no character,
        // hence "a" in its rows, while the comma stays in the text.
        for (const SDL_Event& later : {text_event(SDL_TEXTINPUT, "e"),
                                       key_event(SDL_KEYDOWN, SDL_SCANCODE_RETURN), click}) {
            EXPECT_FALSE(process_event(input, later, 1010)) << row.name;
        }
        EXPECT_EQ(input.typed, row.typed) << row.name;
        EXPECT_FALSE(input.mouse_pressed[0]) << row.name;
    }
}

TEST(ProcessEvent, ClickWhileComposingCommitsFirstAndWaitsAFrame) {
    InputState input;
    process_event(input, text_event(SDL_TEXTEDITING, "이"), 1000);
    const SDL_Event click = mouse_down(10, 20);
    // The first call commits the syllable and turns the click away, so the text is in before the
    // click can move the focus. With no composition left, the second call takes the same click,
    // and unlike after an Enter the test need not reset batch_ended for that.
    EXPECT_FALSE(process_event(input, click, 1010));
    EXPECT_EQ(input.typed, "이");
    EXPECT_FALSE(input.mouse_pressed[0]);
    // Handed in again in the next frame, it is an ordinary click.
    EXPECT_TRUE(process_event(input, click, 1030));
    EXPECT_TRUE(input.mouse_pressed[0]);
    EXPECT_EQ(input.mouse_pos.x, 10);
    EXPECT_EQ(input.mouse_pos.y, 20);
}

// A text field like the keyword input: Enter hands its text on, empties it and keeps the focus.
struct TestField {
    std::string text;
    // One entry for each Enter, in order, so a test can tell a text handed on twice from one
    // handed on once.
    std::vector<std::string> entered;
    ImRect rect;
    bool active = false;

    void draw() {
        ImGui::SetNextWindowPos(ImVec2(300, 300));
        ImGui::SetNextWindowSize(ImVec2(400, 80));
        ImGui::Begin("test field", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        // With EnterReturnsTrue the call returns true on Enter and not on each edit; the text must
        // be copied to entered before it is cleared.
        if (ImGui::InputText("##field", &text, ImGuiInputTextFlags_EnterReturnsTrue)) {
            entered.push_back(text);
            text.clear();
            // Enter deactivates a single-line input. The offset -1 means the widget just
            // submitted, so the focus goes back to this field.
            ImGui::SetKeyboardFocusHere(-1);
        }
        // These calls describe the last submitted item, so they have to stay between the InputText
        // and End, with no other widget before them.
        rect = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        active = ImGui::IsItemActive();
        ImGui::End();
    }
};

class InputMethodTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::remove_app_files();
        ui_ = std::make_unique<UiHarness>();
        ui_->set_extra_widgets([this] { field_.draw(); });
        // The first frame draws the field and so fills in its rectangle; without it the click
        // below would have no place to aim at.
        ui_->frame();
        ui_->click(field_.rect.GetCenter());
        ASSERT_TRUE(field_.active);
    }
    void TearDown() override {
        // field_ is declared after ui_ and would be destroyed first. Resetting the harness here
        // ends the callback that draws field_ while the field still exists.
        ui_.reset();
        testing::remove_app_files();
    }

    // Vertices drawn on top of everything: only the composition is drawn there.
    static int overlay_vertices() { return ImGui::GetForegroundDrawList()->VtxBuffer.Size; }

    std::unique_ptr<UiHarness> ui_;
    TestField field_;
};

TEST_F(InputMethodTest, SyllableBeingComposedShowsAtTheCaretOutsideTheText) {
    ui_->type_text("고양");
    EXPECT_EQ(overlay_vertices(), 0);
    ui_->compose("이");
    EXPECT_EQ(field_.text, "고양");
    EXPECT_GT(overlay_vertices(), 0);
    // The candidate window goes to the caret: after the text, on the field's line.
    const SDL_Rect caret = ui_->state().input.text_input_rect;
    // The margin of 10 tells a caret behind the two typed syllables from one at the start of the
    // field.
    EXPECT_GT(caret.x, field_.rect.Min.x + 10);
    EXPECT_LT(caret.x, field_.rect.Max.x);
    EXPECT_GE(caret.y, field_.rect.Min.y);
    EXPECT_LT(caret.y, field_.rect.Max.y);
    ui_->compose("");
    EXPECT_EQ(overlay_vertices(), 0);
    EXPECT_EQ(field_.text, "고양");
}

TEST_F(InputMethodTest, CandidateWindowFollowsTheCaret) {
    ui_->type_text("가");
    const int first = ui_->state().input.text_input_rect.x;
    ui_->type_text("나다라");
    EXPECT_GT(ui_->state().input.text_input_rect.x, first);
}

TEST_F(InputMethodTest, CandidateWindowIsPlacedInScreenPixelsOnAScaledScreen) {
    ui_->type_text("고양");
    ui_->compose("이");
    const SDL_Rect logical = ui_->state().input.text_input_rect;
    // On Windows at 150 % the window's logical pixels are 1.5 screen pixels each, and the
    // input method's windows are placed in screen pixels.
    ImGui::GetIO().DisplayFramebufferScale = ImVec2(1.5f, 1.5f);
    // The rectangle is worked out while a frame is drawn, so the new scale shows only after this
    // one.
    ui_->frame();
    const SDL_Rect scaled = ui_->state().input.text_input_rect;
    ImGui::GetIO().DisplayFramebufferScale = ImVec2(1.0f, 1.0f);
    // A logical x of 320 has to come out near 480; the tolerance of one pixel leaves room for
    // rounding to whole pixels.
    EXPECT_NEAR(scaled.x, logical.x * 1.5, 1.0);
    EXPECT_NEAR(scaled.y, logical.y * 1.5, 1.0);
    EXPECT_NEAR(scaled.h, logical.h * 1.5, 1.0);
}

TEST_F(InputMethodTest, EnterWhileComposingHandsOnTheWholeText) {
    ui_->type_text("고양");
    ui_->compose("이");
    ui_->press_key(SDL_SCANCODE_RETURN);
    // This stops the test when nothing was entered, since entered[0] would then be out of range.
    ASSERT_EQ(field_.entered.size(), 1u);
    EXPECT_EQ(field_.entered[0], "고양이");
    EXPECT_TRUE(field_.active);
    // The input method commits the syllable again a moment later: it must not start the next
    // keyword.
    ui_->type_text("이");
    // Only the repeated syllable is swallowed; the different text typed next goes in whole.
    EXPECT_EQ(field_.text, "");
    ui_->type_text("강아지");
    EXPECT_EQ(field_.text, "강아지");
}

TEST_F(InputMethodTest, ClickingAwayWhileComposingKeepsTheSyllable) {
    ui_->type_text("고양");
    ui_->compose("이");
    // The click takes the focus away, so the syllable has to reach the field before the press
    // does.
    ui_->click(ImVec2(600, 600));
    EXPECT_EQ(field_.text, "고양이");
    EXPECT_FALSE(field_.active);
    EXPECT_EQ(overlay_vertices(), 0);
}

TEST_F(InputMethodTest, ComposedHangulIsInTheAtlasOnceDrawn) {
    ui_->type_text("뷁");  // not among the common syllables
    ui_->compose("똠");
    ImFont* font = ImGui::GetIO().FontDefault;
    ASSERT_NE(font, nullptr);
    // U+BDC1 is 뷁, which arrives as committed text, and U+B620 is 똠, which is only ever composed,
    // so both paths have to load glyphs. The NoFallback lookup gives null for a missing glyph,
    // where FindGlyph would return the replacement.
    for (const ImWchar c : {ImWchar(0xBDC1), ImWchar(0xB620)}) {
        EXPECT_NE(font->FindGlyphNoFallback(c), nullptr) << std::hex << c;
    }
}

}  // namespace
}  // namespace glintridge
