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
Utf8Char decode_utf8(std::string_view text, std::size_t at);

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
