/*
 * Checks how text typed or pasted into the keyword field becomes the keyword list. The
 * CommitKeywords tests call the splitting and the commit decision directly with tables of input.
 * The KeywordCardUi tests click, type and paste in a UiHarness, then read the list and what is
 * left in the field from state().download. type_in_one_frame queues many keys before a single
 * frame, to show that the result does not depend on how keys fall into frames.
 */
#include "pages/keyword_card.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "harness.h"

namespace glintridge {
namespace {

using testing::UiHarness;

using List = std::vector<std::string>;

// New pieces go behind the existing keywords, and a repeat keeps its first place: "a,b,c" added to
// {"b"} gives b, a, c. Repeats are compared with case, so cat and Cat both stay, and pieces that
// are empty after trimming are dropped.
TEST(CommitKeywords, SplitsTrimsDropsRepeatsAndClearsTheInput) {
    const struct {
        const char* input;
        List before;
        List after;
    } rows[] = {
        {"cat", {}, {"cat"}},
        {" cat , dog,,cat ", {}, {"cat", "dog"}},
        {"Cat", {"cat"}, {"cat", "Cat"}},
        {"", {}, {}},
        {" , ,", {"sun"}, {"sun"}},
        {"a,b,c", {"b"}, {"b", "a", "c"}},
        {"new york", {}, {"new york"}},
        {"\u3000고양이\u3000", {}, {"고양이"}},
        {"\t개\u00A0,\u2003\u202F", {}, {"개"}},
        {"\n하늘 바다\r\n", {}, {"하늘 바다"}},
        // Not white space: a zero-width space stays part of the word.
        {"\u200Bx", {}, {"\u200Bx"}},
        // A malformed byte is kept, not trimmed past.
        {"\xFF cat ", {}, {"\xFF cat"}},
        // An overlong form of the space is not UTF-8, so not white space either.
        {"\xC0\xA0" "cat", {}, {"\xC0\xA0" "cat"}},
    };
    for (const auto& row : rows) {
        std::string input = row.input;
        List keywords = row.before;
        commit_keywords(input, keywords);
        EXPECT_EQ(keywords, row.after) << row.input;
        // The input is emptied even when it gave no keyword, as for " , ,".
        EXPECT_TRUE(input.empty()) << row.input;
    }
}

// Any one of the three triggers is enough, and Enter commits even an empty text.
TEST(CommitKeywords, CommitsOnTheButtonEnterOrAComma) {
    const struct {
        bool clicked;
        const char* input;
        bool enter;
        bool commits;
    } rows[] = {
        {false, "cat", false, false}, {true, "cat", false, true}, {false, "cat", true, true},
        {false, "cat,", false, true}, {false, ",", false, true},  {false, "", true, true},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(should_commit_keywords(row.clicked, row.input, row.enter), row.commits)
            << row.input << " " << row.clicked << row.enter;
    }
}

TEST(KeywordCard, FieldIsAtLeast100Wide) {
    // The first row leaves 68 for the rest of the line: 500 - 68 = 432. 168 lands exactly on the
    // lower limit, and 40 is raised to it.
    EXPECT_EQ(keyword_field_width(500), 432);
    EXPECT_EQ(keyword_field_width(168), 100);
    EXPECT_EQ(keyword_field_width(40), 100);
    EXPECT_EQ(keyword_tag_text("고양이"), "고양이 ×");
}

class KeywordCardUi : public ::testing::Test {
  protected:
    void SetUp() override { testing::remove_app_files(); }
    void TearDown() override { testing::remove_app_files(); }
};

TEST_F(KeywordCardUi, TypingAndEnterMakeATagAndClickingItRemovesIt) {
    UiHarness ui;
    ASSERT_TRUE(ui.click_item("##keyword_input"));
    ui.type_text("고양이");
    EXPECT_EQ(ui.state().download.keyword_input, "고양이");
    ui.press_key(SDL_SCANCODE_RETURN);
    EXPECT_EQ(ui.state().download.keywords, List{"고양이"});
    EXPECT_TRUE(ui.state().download.keyword_input.empty());
    ASSERT_TRUE(ui.item("1개").has_value());

    // The field keeps the focus after Enter; a comma commits at once, and the field goes on
    // empty while it keeps the focus.
    ui.type_text("dog,");
    EXPECT_EQ(ui.state().download.keywords, (List{"고양이", "dog"}));
    ui.type_text("sky");
    EXPECT_EQ(ui.state().download.keyword_input, "sky");
    ASSERT_TRUE(ui.click_item("추가"));
    EXPECT_EQ(ui.state().download.keywords, (List{"고양이", "dog", "sky"}));

    // The tag's label is the keyword with its cross plus "##tag"; ImGui does not display what
    // follows "##" but uses it in the item's ID.
    ASSERT_TRUE(ui.click_item("dog ×##tag"));
    EXPECT_EQ(ui.state().download.keywords, (List{"고양이", "sky"}));
    // The count is looked up after another frame, which is drawn from the shortened list.
    ui.frame();
    EXPECT_TRUE(ui.item("2개").has_value());
}

TEST_F(KeywordCardUi, EnterInAnotherFieldCommitsTheKeywordField) {
    UiHarness ui;
    ui.state().download.keyword_input = "sea, sand";
    ui.frame();
    ASSERT_TRUE(ui.click_item("##min_width"));
    ui.press_key(SDL_SCANCODE_RETURN);
    EXPECT_EQ(ui.state().download.keywords, (List{"sea", "sand"}));
    // The second Enter finds the keyword field empty and must leave the list alone.
    ui.press_key(SDL_SCANCODE_RETURN);
    EXPECT_EQ(ui.state().download.keywords, (List{"sea", "sand"}));
    // The keyword field does not take the focus from the field Enter was pressed in.
    ui.type_text("9");
    EXPECT_TRUE(ui.state().download.keyword_input.empty());
}

// Keys as a fast typist or a loaded machine delivers them: every one before the next frame, one
// text event per character; "\n" is Enter.
void type_in_one_frame(UiHarness& ui, std::string_view keys) {
    // The loop header has no step: the body moves i on by one for an Enter and by the whole
    // character otherwise.
    for (std::size_t i = 0; i < keys.size();) {
        SDL_Event e{};
        if (keys[i] == '\n') {
            e.type = SDL_KEYDOWN;
            e.key.keysym.scancode = SDL_SCANCODE_RETURN;
            ui.feed(e);
            // The release reuses the event and so keeps the scancode, which makes two "\n" in a
            // row two separate presses.
            e.type = SDL_KEYUP;
            ui.feed(e);
            ++i;
            continue;
        }
        std::size_t n = 1;
        // UTF-8 continuation bytes have the form 10xxxxxx, so n grows to the end of the character:
        // 고 is EA B3 A0 and gives n = 3.
        while (i + n < keys.size() && (static_cast<unsigned char>(keys[i + n]) & 0xC0) == 0x80) {
            ++n;
        }
        e.type = SDL_TEXTINPUT;
        // copy writes no terminator; the event is zeroed anew on each pass, so the byte after the
        // character ends the text.
        keys.copy(e.text.text, n, i);
        ui.feed(e);
        i += n;
    }
    ui.frame();
}

TEST_F(KeywordCardUi, KeysOfOneFrameMakeTheTagsTheyWouldMakeOneByOne) {
    const struct {
        const char* keys;
        List keywords;
        const char* left;  // in the field, which still has the keyboard focus
    } rows[] = {
        {"aux.txt,name.,a:b", {"aux.txt", "name."}, "a:b"},
        {"cat\ndog", {"cat"}, "dog"},
        {"고양이,강아지\n바다", {"고양이", "강아지"}, "바다"},
        {",, x ,y ,", {"x", "y"}, ""},
        {"sun\n\nsun,", {"sun"}, ""},
    };
    // In the row "sun\n\nsun," the first Enter makes the tag, the second finds nothing to add, and
    // the comma commits a repeat that is dropped, so one sun remains and the field is empty.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.keys);
        UiHarness ui;
        ASSERT_TRUE(ui.click_item("##keyword_input"));
        type_in_one_frame(ui, row.keys);
        EXPECT_EQ(ui.state().download.keywords, row.keywords);
        EXPECT_EQ(ui.state().download.keyword_input, row.left);
        // The extra z shows that the field still has the focus and its caret at the end: "a:b"
        // becomes "a:bz".
        ui.type_text("z");
        EXPECT_EQ(ui.state().download.keyword_input, std::string(row.left) + "z");
    }
}

TEST_F(KeywordCardUi, PastedTextBecomesATagForEveryPiece) {
    UiHarness ui;
    ASSERT_TRUE(ui.click_item("##keyword_input"));
    ImGui::SetClipboardText("sea, sand,sky");
    ui.press_key(SDL_SCANCODE_V, KMOD_CTRL);
    // Unlike typed text, where the piece after the last comma stays in the field, a paste with
    // commas is committed whole, so sky becomes a tag too.
    EXPECT_EQ(ui.state().download.keywords, (List{"sea", "sand", "sky"}));
    EXPECT_TRUE(ui.state().download.keyword_input.empty());
    ui.type_text("sun");
    EXPECT_EQ(ui.state().download.keyword_input, "sun");
}

TEST_F(KeywordCardUi, FieldKeepsItsMinimumWidthInANarrowWindow) {
    // The window is only 300 wide, so the lower limit of the field width has to hold in the drawn
    // page and not just in keyword_field_width.
    UiHarness ui(ImVec2(300, 600));
    const auto field = ui.item("##keyword_input");
    ASSERT_TRUE(field.has_value());
    EXPECT_GE(field->GetWidth(), 100);
}

}  // namespace
}  // namespace glintridge
