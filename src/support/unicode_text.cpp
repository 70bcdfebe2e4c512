/*
 * Lowercases UTF-8 text through a sorted table of code point runs. Each valid character is
 * decoded, looked up and encoded again, while invalid bytes pass through unchanged. The caseless
 * search lowercases both strings, then compares bytes.
 */
#include "support/unicode_text.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "support/utf8.h"

namespace glintridge {

namespace {

// Every stride-th code point from first to last maps to itself plus delta: with first 0x100,
// stride 2 and delta 1, 0x102 becomes 0x103 and 0x101 stays.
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
    // Computed signed, since delta may be negative.
    return static_cast<char32_t>(static_cast<std::int64_t>(cp) + run.delta);
}

}  // namespace

std::string to_lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const Utf8Char c = decode_utf8(text, i);
        if (c.valid) {
            append_utf8(out, lower(c.code_point));
        } else {
            out.append(text.substr(i, c.length));
        }
        i += c.length;
    }
    return out;
}

bool contains_ignoring_case(std::string_view text, std::string_view part) {
    if (part.empty()) {
        return true;
    }
    // One code point maps to one, so "ß" does not match "ss".
    return to_lower(text).find(to_lower(part)) != std::string::npos;
}

}  // namespace glintridge
