#include "support/unicode_text.h"

#include <gtest/gtest.h>

#include <string>

namespace glintridge {
namespace {

TEST(ToLower, MapsCapitalsOfEveryScriptAndLeavesTheRest) {
    struct Case {
        std::string text;
        std::string lower;
    };
    const Case cases[] = {
        {"Sunset BEACH", "sunset beach"},
        {"ÄÖÜ É Ÿ", "äöü é ÿ"},
        {"ĀĂĄ ŁŃ", "āăą łń"},  // Latin Extended-A, capitals and small letters alternate
        {"ΑΒΓ Σ", "αβγ σ"},
        {"МОСКВА", "москва"},
        {"ＡＢＣ", "ａｂｃ"},  // full-width letters from a Korean input method
        {"İ", "i"},            // the simple mapping: one code point
        {"Ω K", "ω k"},        // ohm and kelvin signs
        {"고양이 CAT", "고양이 cat"},
        {"ß ǅ", "ß ǆ"},
        {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},  // Deseret, outside the 16-bit plane
        {"A\xFF"
         "B",
         "a\xFF"
         "b"},
        {"12-34_!", "12-34_!"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_lower(c.text), c.lower) << c.text;
    }
}

TEST(ContainsIgnoringCase, FindsThePartAnywhere) {
    struct Case {
        std::string text;
        std::string part;
        bool found;
    };
    const Case cases[] = {
        {"sunset beach", "", true},
        {"sunset beach", "BEACH", true},
        {"Sunset Beach", "set be", true},
        {"sunset beach", "beaches", false},
        {"겨울 바다", "바다", true},
        {"겨울 바다", "봄", false},
        {"ÉCOLE", "école", true},
        {"ＣＡＴ", "ｃａｔ", true},
        {"", "a", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(contains_ignoring_case(c.text, c.part), c.found) << c.text << " / " << c.part;
    }
}

}  // namespace
}  // namespace glintridge
