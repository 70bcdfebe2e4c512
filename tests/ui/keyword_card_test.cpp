#include "pages/keyword_card.h"

#include <gtest/gtest.h>

#include "harness.h"

namespace glintridge {
namespace {

using testing::UiHarness;

using List = std::vector<std::string>;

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
        EXPECT_TRUE(input.empty()) << row.input;
    }
}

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

    // A comma commits at once, and the field goes on empty while it keeps the focus.
    ASSERT_TRUE(ui.click_item("##keyword_input"));
    ui.type_text("dog,");
    EXPECT_EQ(ui.state().download.keywords, (List{"고양이", "dog"}));
    ui.type_text("sky");
    EXPECT_EQ(ui.state().download.keyword_input, "sky");
    ASSERT_TRUE(ui.click_item("추가"));
    EXPECT_EQ(ui.state().download.keywords, (List{"고양이", "dog", "sky"}));

    ASSERT_TRUE(ui.click_item("dog ×##tag"));
    EXPECT_EQ(ui.state().download.keywords, (List{"고양이", "sky"}));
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
    ui.press_key(SDL_SCANCODE_RETURN);
    EXPECT_EQ(ui.state().download.keywords, (List{"sea", "sand"}));
}

TEST_F(KeywordCardUi, FieldKeepsItsMinimumWidthInANarrowWindow) {
    UiHarness ui(ImVec2(300, 600));
    const auto field = ui.item("##keyword_input");
    ASSERT_TRUE(field.has_value());
    EXPECT_GE(field->GetWidth(), 100);
}

}  // namespace
}  // namespace glintridge
