#include "support/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace glintridge {
namespace {

TEST(Utf8, AcceptsWellFormedAndRejectsBrokenSequences) {
    struct Case {
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"plain ascii", true},
        {"고양이", true},
        {"\xF0\x9F\x8D\xAF", true},  // emoji, four bytes
        {"\xC0\xAF", false},         // overlong slash
        {"\xED\xA0\x80", false},     // surrogate
        {"\xEA\xB3", false},         // cut syllable
        {"\xFF", false},
        {"\xF4\x90\x80\x80", false},  // past U+10FFFF
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
    }
}

TEST(ToValidUtf8Test, ReplacesEachIllFormedSequenceOnce) {
    const std::string r = "\xEF\xBF\xBD";
    const struct {
        std::string in;
        std::string out;
    } rows[] = {
        {"plain", "plain"},
        {"고양이 🐱", "고양이 🐱"},
        {"a\xFF"
         "b",
         "a" + r + "b"},
        {"\xC0\xAF", r + r},                  // overlong
        {"\xED\xA0\x80", r + r + r},          // surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},  // past U+10FFFF
        {"\xEA\xB3", r},                      // cut at the end
        {"\xEA\xB3"
         "x",
         r + "x"},            // cut before an ASCII byte
        {"\x80\x80", r + r},  // lone continuation bytes
        {std::string("\x00", 1), std::string("\x00", 1)},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(to_valid_utf8(row.in), row.out);
    }
}

TEST(DecodeUtf8, RefusesOverlongAndSurrogateFormsAlike) {
    const struct {
        std::string bytes;
        char32_t code_point;
        std::size_t length;
        bool valid;
    } rows[] = {
        {"A", U'A', 1, true},
        {"\xC2\xA0", 0xA0, 2, true},
        {"\xEA\xB3\xA0", 0xACE0, 3, true},
        {"\xF0\x9F\x8D\xAF", 0x1F36F, 4, true},
        {"\xEF\xBF\xBF", 0xFFFF, 3, true},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
        {"\xC0\xA0", 0xFFFD, 1, false},          // overlong space
        {"\xC1\xBF", 0xFFFD, 1, false},          // overlong DEL
        {"\xE0\x80\xAF", 0xFFFD, 1, false},     // overlong slash, three bytes
        {"\xF0\x80\x80\xAF", 0xFFFD, 1, false},  // overlong slash, four bytes
        {"\xED\xA0\x80", 0xFFFD, 1, false},     // high surrogate
        {"\xED\xBF\xBF", 0xFFFD, 1, false},     // low surrogate
        {"\xED\x9F\xBF", 0xD7FF, 3, true},      // just below the surrogates
        {"\xF4\x90\x80\x80", 0xFFFD, 1, false},  // past U+10FFFF
        {"\xF5\x80\x80\x80", 0xFFFD, 1, false},
        {"\x80", 0xFFFD, 1, false},
        {"\xEA\xB3", 0xFFFD, 2, false},          // cut at the end: one part
        {"\xF0\x9F\x8Dx", 0xFFFD, 3, false},    // cut before an ASCII byte
    };
    for (const auto& row : rows) {
        const Utf8Char c = decode_utf8(row.bytes, 0);
        EXPECT_EQ(c.code_point, row.code_point) << row.bytes;
        EXPECT_EQ(c.length, row.length) << row.bytes;
        EXPECT_EQ(c.valid, row.valid) << row.bytes;
        EXPECT_EQ(is_valid_utf8(row.bytes), row.valid && row.length == row.bytes.size())
            << row.bytes;
    }
}

TEST(AppendUtf8, EncodesEveryPlaneAndNeverWritesAnInvalidForm) {
    const struct {
        char32_t code_point;
        std::string bytes;
    } rows[] = {
        {0x24, "$"},
        {0x7FF, "\xDF\xBF"},
        {0xAC00, "가"},
        {0x1F431, "🐱"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        {0xD800, "\xEF\xBF\xBD"},
        {0x110000, "\xEF\xBF\xBD"},
    };
    for (const auto& row : rows) {
        std::string out;
        append_utf8(out, row.code_point);
        EXPECT_EQ(out, row.bytes) << std::hex << static_cast<unsigned>(row.code_point);
    }
}

TEST(Utf16, RoundTripsAndRepairsBrokenInput) {
    const std::string text = "a고🐱";
    const std::u16string units = utf8_to_utf16(text);
    EXPECT_EQ(units, (std::u16string{u'a', 0xACE0, 0xD83D, 0xDC31}));
    EXPECT_EQ(utf16_to_utf8(units), text);
    EXPECT_EQ(utf8_to_utf16("\xC0\xAFx"), (std::u16string{0xFFFD, 0xFFFD, u'x'}));
    // Unpaired surrogates: a high one at the end, a low one alone, a high one before a letter.
    EXPECT_EQ(utf16_to_utf8(std::u16string{u'a', 0xD83D}), "a\xEF\xBF\xBD");
    EXPECT_EQ(utf16_to_utf8(std::u16string{0xDC31, u'b'}), "\xEF\xBF\xBD" "b");
    EXPECT_EQ(utf16_to_utf8(std::u16string{0xD83D, u'c'}), "\xEF\xBF\xBD" "c");
}

TEST(CharBoundary, NeverSplitsACharacterOrABrokenPart) {
    const std::string text = "a고🐱";  // a at 0, 고 at 1..3, the cat at 4..7
    const struct {
        std::size_t at;
        std::size_t floor;
        std::size_t ceil;
    } rows[] = {
        {0, 0, 0}, {1, 1, 1}, {2, 1, 4}, {3, 1, 4}, {4, 4, 4},
        {5, 4, 8}, {7, 4, 8}, {8, 8, 8}, {9, 8, 8},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(floor_char_boundary(text, row.at), row.floor) << row.at;
        EXPECT_EQ(ceil_char_boundary(text, row.at), row.ceil) << row.at;
    }
    // Stray continuation bytes and a cut sequence: each part is one unit, as the repair counts.
    const std::string broken = "\x80\x80\xEA\xB3x";
    EXPECT_EQ(floor_char_boundary(broken, 1), 1u);
    EXPECT_EQ(floor_char_boundary(broken, 3), 2u);
    EXPECT_EQ(ceil_char_boundary(broken, 3), 4u);
    EXPECT_EQ(floor_char_boundary(broken, 4), 4u);
}

TEST(TrimWhiteSpace, RemovesUnicodeSpacesAtBothEndsOnly) {
    struct Case {
        std::string text;
        std::string trimmed;
    };
    const Case cases[] = {
        {"", ""},
        {"   ", ""},
        {"  abc123  ", "abc123"},
        {"\tkey\r\n", "key"},
        {"\xC2\xA0key\xC2\xA0", "key"},          // no-break spaces from a web page
        {"\xE3\x80\x80키\xE3\x80\x80", "키"},    // ideographic spaces
        {"\u2003a b\u202F", "a b"},              // em space, narrow no-break space
        {"a  b", "a  b"},                        // inner spaces stay
        {"\xE2\x80\x8Bkey", "\xE2\x80\x8Bkey"},  // a zero-width space is not white space
        {" \xFF ", "\xFF"},                      // a broken byte is kept, not trimmed
        {" \xEA\xB3", "\xEA\xB3"},               // a cut syllable at the end stays
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim_white_space(c.text), c.trimmed) << c.text;
    }
}

}  // namespace
}  // namespace glintridge
