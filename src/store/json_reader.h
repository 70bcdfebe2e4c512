#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace glintridge {

// The deepest nesting of arrays and objects a file of the program's may have, counted from the
// top value: deeper ones are refused before anything of them is kept.
inline constexpr int kMaxJsonNesting = 256;

// A strict JSON pull reader (RFC 8259: no comments, no trailing commas, no leading zeros, UTF-8
// only, lone surrogates refused). The caller walks the shape it expects and the reader checks
// every byte on the way, so a large file never exists as a tree. It reads either a text in
// memory or a stream piece by piece; with a stream, memory stays at one piece however large the
// file. Every call returns false on the first fault, and the reader refuses everything after it.
class JsonReader {
  public:
    explicit JsonReader(std::string_view text);
    explicit JsonReader(std::istream& in, std::size_t piece = std::size_t{1} << 20);

    // Refuses any string longer than `bytes` in the input, before the rest of it is read.
    void limit_strings(std::size_t bytes) { max_string_ = bytes; }

    // Takes a UTF-8 byte order mark (what Windows Notepad writes first) if the input starts
    // with one. Call before the top value.
    void byte_order_mark();

    // One string value. The view stays valid until the next call on the reader.
    bool string(std::string_view& out);
    // A string value copied into `out`.
    bool text(std::string& out);
    // A plain non-negative integer: no sign, fraction or exponent, nothing above `max`.
    bool unsigned_integer(std::uint64_t& out, std::uint64_t max);
    // Checks and passes over any one value.
    bool skip_value();

    // An array: `element()` reads each element and returns false to fail.
    template <typename Element>
    bool array(Element&& element);
    // An object: `member(key)` reads the value of each member.
    template <typename Member>
    bool object(Member&& member);
    // A record of N named values: an object holding each key of `keys` exactly once in any order
    // (unknown keys are checked and skipped, a repeated key fails), or an array of the N values
    // in the order of `keys`. `field(i)` reads the value of keys[i].
    template <std::size_t N, typename Field>
    bool record(const std::array<std::string_view, N>& keys, Field&& field);

    // True when only white space is left: call once the top value has been read.
    bool at_end();

  private:
    bool fail() {
        failed_ = true;
        return false;
    }
    // Brings in more input, keeping the bytes from `keep_` on; false at the end of the input.
    bool more();
    // Makes `count` bytes from pos_ on available if the input has them.
    bool have(std::size_t count);
    void skip_space();
    // Skips white space, then takes `c` if it comes next.
    bool take(char c);
    bool string_rest(std::string_view& out);
    bool escape();
    bool hex4(std::uint32_t& value);
    bool number();
    // An array or object begins or ends; past kMaxJsonNesting the reader fails.
    bool enter() { return ++depth_ <= kMaxJsonNesting || fail(); }
    bool leave() {
        --depth_;
        return true;
    }

    std::istream* in_ = nullptr;
    std::string piece_;  // stream mode: the bytes read so far that are still needed
    const char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t pos_ = 0;
    static constexpr std::size_t kKeepNothing = SIZE_MAX;
    std::size_t keep_ = kKeepNothing;  // start of the string being read, which more() keeps
    std::string decoded_;   // a string with escapes, decoded
    std::size_t max_string_ = SIZE_MAX;
    int depth_ = 0;  // arrays and objects open
    bool failed_ = false;
};

// Appends `text` as a JSON string: only the quotation mark, the backslash and control characters
// are escaped, so Hangul stays readable. Bytes that are not UTF-8 become U+FFFD (one for each
// ill-formed part), so one stray byte cannot make the whole file unreadable at the next read.
void append_json_string(std::string& out, std::string_view text);

template <typename Element>
bool JsonReader::array(Element&& element) {
    if (!take('[') || !enter()) {
        return fail();
    }
    if (take(']')) {
        return leave();
    }
    do {
        if (!element()) {
            return fail();
        }
    } while (take(','));
    return (take(']') && leave()) || fail();
}

template <typename Member>
bool JsonReader::object(Member&& member) {
    if (!take('{') || !enter()) {
        return fail();
    }
    if (take('}')) {
        return leave();
    }
    std::string key;
    do {
        std::string_view view;
        if (!string(view)) {
            return fail();
        }
        // Reading on may move the input under the view.
        key.assign(view);
        if (!take(':') || !member(std::string_view(key))) {
            return fail();
        }
    } while (take(','));
    return (take('}') && leave()) || fail();
}

template <std::size_t N, typename Field>
bool JsonReader::record(const std::array<std::string_view, N>& keys, Field&& field) {
    static_assert(N < 32);
    if (take('[')) {
        if (!enter()) {
            return fail();
        }
        for (std::size_t i = 0; i < N; ++i) {
            if ((i > 0 && !take(',')) || !field(i)) {
                return fail();
            }
        }
        return (take(']') && leave()) || fail();
    }
    std::uint32_t seen = 0;
    std::vector<std::string> unknown;
    const bool ok = object([&](std::string_view key) {
        for (std::size_t i = 0; i < N; ++i) {
            if (key == keys[i]) {
                if (seen & (1u << i)) {
                    return false;
                }
                seen |= 1u << i;
                return field(i);
            }
        }
        for (const auto& name : unknown) {
            if (name == key) {
                return false;
            }
        }
        unknown.emplace_back(key);
        return skip_value();
    });
    return (ok && seen == (std::uint32_t{1} << N) - 1) || fail();
}

}  // namespace glintridge
