#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace glintridge {

// UTF-8 as the whole program reads and writes it: strict UTF-8, so overlong forms, surrogates
// (U+D800 to U+DFFF) and code points past U+10FFFF are never valid. Where broken bytes must be
// repaired, each maximal ill-formed part (the longest start of a sequence that could still have
// become valid, or one byte) becomes one U+FFFD, the practice Unicode recommends and web
// browsers follow.

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// One character read from the text: its code point and the bytes it took. An ill-formed part
// reads as U+FFFD with `valid` false; its length is that of the part one U+FFFD replaces.
struct Utf8Char {
    char32_t code_point;
    std::size_t length;
    bool valid;
};

// The character starting at byte `at` (which must be inside the text).
inline Utf8Char decode_utf8(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return {lead, 1, true};
    }
    std::size_t length = 0;
    char32_t cp = 0;
    // The second byte's range is narrower after some lead bytes: that is what rules out
    // overlong forms, surrogates and code points past U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, cp = lead & 0x0F;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, cp = lead & 0x07;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return {kReplacementCharacter, 1, false};
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (at + k >= text.size()) {
            return {kReplacementCharacter, k, false};
        }
        const unsigned char b = byte(k);
        if (b < low || b > high) {
            return {kReplacementCharacter, k, false};
        }
        low = 0x80, high = 0xBF;
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, length, true};
}

bool is_valid_utf8(std::string_view text);

// `bytes` with every ill-formed part replaced by one U+FFFD; valid text comes back unchanged.
std::string to_valid_utf8(std::string_view bytes);

// Appends the UTF-8 form of the code point `cp` to `out`; a surrogate or a value past U+10FFFF
// appends U+FFFD, so the result is always valid.
void append_utf8(std::string& out, char32_t cp);

// UTF-16, as Windows' wide-character calls take and give it. Broken input (an ill-formed UTF-8
// part, an unpaired surrogate) becomes U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);
std::string utf16_to_utf8(std::u16string_view text);

// Character boundaries: the start of the character that byte `at` belongs to, and the first
// boundary at or after `at` (the text's size at the end). A byte of an ill-formed part belongs
// to the part, as the repair above counts it.
std::size_t floor_char_boundary(std::string_view text, std::size_t at);
std::size_t ceil_char_boundary(std::string_view text, std::size_t at);

// Unicode's White_Space property (the no-break and ideographic spaces included, which pasting
// from web pages and Korean input methods brings along).
bool is_white_space(char32_t cp);

// `text` without its leading and trailing white-space characters. Ill-formed bytes are not
// white space: they stay, and trimming stops at them.
std::string_view trim_white_space(std::string_view text);

}  // namespace glintridge
