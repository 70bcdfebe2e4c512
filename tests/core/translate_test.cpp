/*
 * Checks the fixed table of Korean and English words and the lookup that answers a word from
 * either column with its partner. The both-ways test takes its expectations from the table itself,
 * so it cannot notice a lost or altered row. The size and end rows are therefore pinned
 * separately, and the last test uses literal pairs.
 */
#include "api/translate.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace glintridge {
namespace {

TEST(Translate, TableHoldsEveryWordOnce) {
    std::set<std::string_view> korean;
    std::set<std::string_view> english;
    for (const auto& pair : kTranslationTable) {
        // insert gives false for a word already in its set, so a repeat fails here by name.
        EXPECT_TRUE(korean.insert(pair.korean).second) << pair.korean;
        EXPECT_TRUE(english.insert(pair.english).second) << pair.english;
    }
    EXPECT_EQ(korean.size(), 51u);
    EXPECT_EQ(kTranslationTable.front().korean, "고양이");
    EXPECT_EQ(kTranslationTable.back().english, "office");
}

TEST(Translate, EveryPairWorksBothWays) {
    for (const auto& pair : kTranslationTable) {
        EXPECT_EQ(alternate_query(pair.korean), pair.english);
        EXPECT_EQ(alternate_query(pair.english), pair.korean);
    }
}

TEST(Translate, MatchesOnlyTheExactText) {
    struct Case {
        const char* keyword;
        const char* result;  // nullptr: no alternate
    };
    // 차 is a table word, yet 차량 and 녹차, which contain it, find nothing.
    const Case cases[] = {
        {"고양이", "cat"},    {"cat", "고양이"},       {"차", "tea"},
        {"자동차", "car"},    {"living room", "거실"}, {"거실", "living room"},
        {"Cat", nullptr},     {"CAT", nullptr},        {" 고양이", nullptr},
        {"고양이 ", nullptr}, {"고양이들", nullptr},   {"녹차", nullptr},
        {"차량", nullptr},    {"living", nullptr},     {"livingroom", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        const auto result = alternate_query(c.keyword);
        if (c.result == nullptr) {
            EXPECT_FALSE(result) << c.keyword;
        } else {
            // value_or makes a missing alternate an ordinary mismatch.
            EXPECT_EQ(result.value_or("<none>"), c.result) << c.keyword;
        }
    }
}

}  // namespace
}  // namespace glintridge
