/*
 * Converts text between UTF-8, code points and UTF-16, and finds character boundaries and white
 * space in UTF-8. The rules for what is well formed sit in decode_utf8; the validity check, the
 * repair, the conversion to UTF-16, the boundary functions and the trimming rely on the length it
 * returns. That length is at least 1 even for broken bytes, so loops that step by it always
 * advance. The encoder, append_utf8, serves the repair and the conversion from UTF-16. Nothing is
 * kept between calls.
 */
#include "support/utf8.h"

namespace glintridge {

namespace {

bool is_surrogate(char32_t cp) {
    return cp >= 0xD800 && cp <= 0xDFFF;
}

}  // namespace

Utf8Char decode_utf8(std::string_view text, std::size_t at) {
    // The cast matters where plain char is signed: bytes from 0x80 up would otherwise be negative
    // and fail the range tests.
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
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, cp = lead & 0x0F;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        // ED A0 80 would decode to the surrogate U+D800; with the limit at 0x9F, A0 is refused and
        // ED alone is the ill-formed part.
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
        // The refused byte is not counted in the length, so the caller reads it afresh: in E2 41
        // the part is one byte long and the "A" survives.
        if (b < low || b > high) {
            return {kReplacementCharacter, k, false};
        }
        low = 0x80, high = 0xBF;
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, length, true};
}

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const Utf8Char c = decode_utf8(text, i);
        if (!c.valid) {
            return false;
        }
        i += c.length;
    }
    return true;
}

std::string to_valid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    // Well-formed runs are copied whole; most text is ASCII throughout.
    std::size_t run = 0;
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (static_cast<unsigned char>(bytes[at]) < 0x80) {
            ++at;
            continue;
        }
        const Utf8Char c = decode_utf8(bytes, at);
        if (!c.valid) {
            // `run` marks the first byte not yet copied. For 61 FF 62, "a" is copied here, U+FFFD
            // follows, and `run` becomes 2, leaving "b" to the append after the loop.
            out.append(bytes.substr(run, at - run));
            append_utf8(out, kReplacementCharacter);
            run = at + c.length;
        }
        at += c.length;
    }
    out.append(bytes.substr(run));
    return out;
}

void append_utf8(std::string& out, char32_t cp) {
    if (is_surrogate(cp) || cp > 0x10FFFF) {
        cp = kReplacementCharacter;
    }
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::u16string utf8_to_utf16(std::string_view text) {
    std::u16string out;
    // Enough for any input: a character of up to three bytes, or a broken part, gives one unit,
    // and four bytes give two.
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const Utf8Char c = decode_utf8(text, i);
        i += c.length;
        if (c.code_point < 0x10000) {
            out += static_cast<char16_t>(c.code_point);
        } else {
            // U+1F36F leaves v = 0xF36F, whose upper ten bits 0x3C and lower ten 0x36F give the
            // pair D83C DF6F.
            const char32_t v = c.code_point - 0x10000;
            out += static_cast<char16_t>(0xD800 + (v >> 10));
            out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
        }
    }
    return out;
}

std::string utf16_to_utf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const char32_t unit = text[i++];
        // `i` is already past `unit`, so the size check must come before text[i] is read. A
        // following unit that is no low surrogate is not consumed and gets its own turn.
        if (unit >= 0xD800 && unit <= 0xDBFF && i < text.size() && text[i] >= 0xDC00 &&
            text[i] <= 0xDFFF) {
            append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i++] - 0xDC00));
        } else {
            // An unpaired surrogate comes out as U+FFFD.
            append_utf8(out, unit);
        }
    }
    return out;
}

std::size_t floor_char_boundary(std::string_view text, std::size_t at) {
    if (at >= text.size()) {
        return text.size();
    }
    if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) {
        return at;
    }
    // A character is at most four bytes long: its start is one of the three bytes before `at`
    // that is not a continuation byte, provided the character read from there reaches `at`.
    for (std::size_t back = 1; back <= 3 && back <= at; ++back) {
        const std::size_t start = at - back;
        if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) {
            // In 61 80, the "a" ends before byte 1, so the stray 80 is its own boundary.
            return start + decode_utf8(text, start).length > at ? start : at;
        }
    }
    return at;
}

std::size_t ceil_char_boundary(std::string_view text, std::size_t at) {
    if (at >= text.size()) {
        return text.size();
    }
    const std::size_t start = floor_char_boundary(text, at);
    // For EA B0 80 and `at` 1, the start is 0 and the result 3.
    return start == at ? at : start + decode_utf8(text, start).length;
}

bool is_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const Utf8Char c = decode_utf8(text, begin);
        if (!c.valid || !is_white_space(c.code_point)) {
            break;
        }
        begin += c.length;
    }
    // Walk forward to find where the trailing white space starts: reading backwards would have
    // to guess where a broken sequence begins.
    std::size_t end = begin;
    std::size_t i = begin;
    while (i < text.size()) {
        const Utf8Char c = decode_utf8(text, i);
        i += c.length;
        if (!c.valid || !is_white_space(c.code_point)) {
            // Moves only past characters that stay, so inner spaces survive: " a b " ends with
            // `begin` 1 and `end` 4. Text of white space alone keeps `end` at `begin` and gives an
            // empty view.
            end = i;
        }
    }
    return text.substr(begin, end - begin);
}

}  // namespace glintridge
