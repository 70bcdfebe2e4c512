#include "support/unicode_text.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace glintridge {

namespace {

constexpr char32_t kInvalid = 0xFFFFFFFF;

struct Decoded {
    char32_t code_point;  // kInvalid for a byte that does not start a valid sequence
    std::size_t length;
};

// One character at the start of `text` (which is not empty).
Decoded decode(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return {lead, 1};
    }
    std::size_t length = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, cp = lead & 0x1F, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, cp = lead & 0x0F, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, cp = lead & 0x07, min = 0x10000;
    } else {
        return {kInvalid, 1};
    }
    if (text.size() < length) {
        return {kInvalid, 1};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return {kInvalid, 1};
        }
        cp = (cp << 6) | (byte(i) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return {kInvalid, 1};
    }
    return {cp, length};
}

bool is_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

struct LowerRun {
    char32_t first;
    char32_t last;
    std::int32_t delta;
    char32_t stride;
};

constexpr LowerRun kLowerRuns[] = {
#include "support/lower_case.inc"
};

char32_t lower(char32_t cp) {
    // The runs are sorted and do not overlap: the last run starting at or before cp is the
    // only one that can hold it.
    const auto after = std::upper_bound(std::begin(kLowerRuns), std::end(kLowerRuns), cp,
                                        [](char32_t c, const LowerRun& r) { return c < r.first; });
    if (after == std::begin(kLowerRuns)) {
        return cp;
    }
    const LowerRun& run = *std::prev(after);
    if (cp > run.last || (cp - run.first) % run.stride != 0) {
        return cp;
    }
    return static_cast<char32_t>(static_cast<std::int64_t>(cp) + run.delta);
}

}  // namespace

void append_utf8(std::string& out, char32_t cp) {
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

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const Decoded d = decode(text.substr(begin));
        if (!is_white_space(d.code_point)) {
            break;
        }
        begin += d.length;
    }
    // Walk forward to find where the trailing white space starts: UTF-8 cannot be decoded
    // backwards safely when invalid bytes are about.
    std::size_t end = begin;
    std::size_t i = begin;
    while (i < text.size()) {
        const Decoded d = decode(text.substr(i));
        i += d.length;
        if (!is_white_space(d.code_point)) {
            end = i;
        }
    }
    return text.substr(begin, end - begin);
}

std::string to_lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const Decoded d = decode(text.substr(i));
        if (d.code_point == kInvalid) {
            out += text[i];
        } else {
            append_utf8(out, lower(d.code_point));
        }
        i += d.length;
    }
    return out;
}

bool contains_ignoring_case(std::string_view text, std::string_view part) {
    if (part.empty()) {
        return true;
    }
    return to_lower(text).find(to_lower(part)) != std::string::npos;
}

}  // namespace glintridge
