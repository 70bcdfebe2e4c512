/*
 * Parses JSON by moving one position through a buffer, either the caller's text or a refillable
 * piece of a stream, and writes strings back out in the same syntax. The scanning methods ask
 * have() or more() for input when the buffer runs short. more() slides the bytes still needed to
 * the front, so an offset or pointer taken before such a call may no longer hold; string() sets
 * keep_ so that the string being read survives the slide. fail() latches failed_, after which
 * take() accepts nothing. Helpers such as number() and escape() return a plain false, which their
 * callers turn into that failure.
 */
#include "store/json_reader.h"

#include <cstring>

#include "support/utf8.h"

namespace glintridge {

namespace {

// The first position from `i` on, in steps of eight bytes, of a byte that is not printable
// ASCII or is the quotation mark or the backslash (or the last whole step's end). Large arrays
// of keys are almost all such plain text, so reader and writer pass over it wholesale.
std::size_t skip_plain_ascii(const char* text, std::size_t size, std::size_t i) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    // Subtracting 1 from a zero byte borrows and sets its high bit; `& ~v` drops bytes whose high
    // bit was set already. The borrow can also mark the byte above a real zero, which does no harm
    // because only `stop != 0` is tested.
    const auto has_zero_byte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
    while (i + 8 <= size) {
        std::uint64_t word = 0;
        std::memcpy(&word, text + i, sizeof word);
        // XOR turns the character looked for into zero (0x22 ^ 0x22). The third term finds control
        // characters: 0x1F - 0x20 borrows, 0x20 - 0x20 does not. The last finds bytes outside
        // ASCII.
        const std::uint64_t stop = has_zero_byte(word ^ (kOnes * '"')) |
                                   has_zero_byte(word ^ (kOnes * '\\')) |
                                   ((word - kOnes * 0x20) & ~word & kHighs) | (word & kHighs);
        if (stop != 0) {
            break;
        }
        i += 8;
    }
    // This is the start of the word that holds the stop, not the stopping byte itself, and up to
    // seven bytes at the end go unchecked. Callers must go on byte by byte from here.
    return i;
}

bool is_space(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

// in_ stays null, so more() gives false at once and the end of the text is the end of the input.
// The text is not copied and must outlive the reader.
JsonReader::JsonReader(std::string_view text) : data_(text.data()), size_(text.size()) {}

// Nothing is read yet: size_ is 0, so the first call that needs a byte fills the buffer. The
// stream must outlive the reader.
JsonReader::JsonReader(std::istream& in, std::size_t piece) : in_(&in) {
    piece_.resize(piece);
    data_ = piece_.data();
}

bool JsonReader::more() {
    if (in_ == nullptr || failed_) {
        return false;
    }
    // Outside a string keep_ is the largest value, so everything before pos_ is dropped. With
    // size_ 100, keep_ 90 and pos_ 95, ten bytes move to the front and pos_ becomes 5.
    const std::size_t from = std::min(keep_, pos_);
    if (from > 0) {
        std::memmove(piece_.data(), piece_.data() + from, size_ - from);
        size_ -= from;
        pos_ -= from;
        if (keep_ != kKeepNothing) {
            keep_ -= from;
        }
    }
    if (size_ == piece_.size()) {
        // One string longer than a piece: the buffer grows to hold it whole.
        piece_.resize(piece_.size() * 2);
    }
    // The resize may have moved the buffer, so the pointer is taken again.
    data_ = piece_.data();
    in_->read(piece_.data() + size_, static_cast<std::streamsize>(piece_.size() - size_));
    const auto got = static_cast<std::size_t>(in_->gcount());
    // A short read at the end of the stream sets only the eof and fail bits and is no fault; bad()
    // means the read itself broke.
    if (in_->bad()) {
        failed_ = true;
        return false;
    }
    size_ += got;
    return got > 0;
}

// On false the bytes that were there stay unread, so a caller may still try them as something
// shorter.
bool JsonReader::have(std::size_t count) {
    while (size_ - pos_ < count) {
        if (!more()) {
            return false;
        }
    }
    return true;
}

void JsonReader::skip_space() {
    for (;;) {
        while (pos_ < size_) {
            if (!is_space(data_[pos_])) {
                return;
            }
            ++pos_;
        }
        if (!more()) {
            return;
        }
    }
}

bool JsonReader::take(char c) {
    skip_space();
    if (!failed_ && pos_ < size_ && data_[pos_] == c) {
        ++pos_;
        return true;
    }
    return false;
}

bool JsonReader::string(std::string_view& out) {
    if (failed_ || !take('"')) {
        return fail();
    }
    // Set after the opening quotation mark has been taken, so the kept bytes begin with the
    // string's own first byte.
    keep_ = pos_;
    const bool ok = string_rest(out);
    keep_ = kKeepNothing;
    return ok || fail();
}

void JsonReader::byte_order_mark() {
    constexpr std::string_view kMark = "\xEF\xBB\xBF";
    if (have(kMark.size()) && std::string_view(data_ + pos_, kMark.size()) == kMark) {
        pos_ += kMark.size();
    }
}

bool JsonReader::string_rest(std::string_view& out) {
    bool escaped = false;
    std::size_t before = 0;  // bytes of the string in the input before keep_
    // Counts bytes as they stand in the input, escapes undecoded. Both offsets slide together in
    // more(), so their difference stays right across a refill.
    const auto too_long = [&] { return before + (pos_ - keep_) > max_string_; };
    for (;;) {
        pos_ = skip_plain_ascii(data_, size_, pos_);
        while (pos_ < size_) {
            const auto c = static_cast<unsigned char>(data_[pos_]);
            if (c == '"') {
                if (too_long()) {
                    return false;
                }
                if (escaped) {
                    decoded_.append(data_ + keep_, pos_ - keep_);
                    out = decoded_;
                } else {
                    out = std::string_view(data_ + keep_, pos_ - keep_);
                }
                ++pos_;
                return true;
            }
            if (c == '\\') {
                if (!escaped) {
                    decoded_.clear();
                    escaped = true;
                }
                // The plain run goes in before escape() appends its character, which keeps the
                // order. For ab\ncd, "ab" and the newline are added here and "cd" at the closing
                // quotation mark; `before` is then 4.
                decoded_.append(data_ + keep_, pos_ - keep_);
                if (!escape()) {
                    return false;
                }
                before += pos_ - keep_;
                keep_ = pos_;
                if (too_long()) {
                    return false;
                }
                continue;
            }
            if (c < 0x20) {
                return false;
            }
            if (c < 0x80) {
                ++pos_;
                continue;
            }
            // A character may be split between two pieces. The result is ignored because fewer
            // than four bytes can still hold a whole character near the end of the input;
            // decode_utf8 decides.
            have(4);
            const Utf8Char ch = decode_utf8(std::string_view(data_ + pos_, size_ - pos_), 0);
            if (!ch.valid) {
                return false;
            }
            pos_ += ch.length;
        }
        // Checked before more input comes in, so an endless string costs one piece at most.
        if (too_long() || !more()) {
            return false;
        }
    }
}

// At a backslash: decodes one escape into decoded_.
bool JsonReader::escape() {
    if (!have(2)) {
        return false;
    }
    const char e = data_[pos_ + 1];
    pos_ += 2;
    switch (e) {
        case '"':
        case '\\':
        case '/':
            decoded_ += e;
            return true;
        case 'b':
            decoded_ += '\b';
            return true;
        case 'f':
            decoded_ += '\f';
            return true;
        case 'n':
            decoded_ += '\n';
            return true;
        case 'r':
            decoded_ += '\r';
            return true;
        case 't':
            decoded_ += '\t';
            return true;
        case 'u':
            break;
        default:
            return false;
    }
    // One code point, a surrogate pair taken whole; a lone surrogate is an error.
    std::uint32_t cp = 0;
    // A low surrogate may only come second, so one in first place is refused.
    if (!hex4(cp) || (cp >= 0xDC00 && cp <= 0xDFFF)) {
        return false;
    }
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        std::uint32_t low = 0;
        if (!have(2) || data_[pos_] != '\\' || data_[pos_ + 1] != 'u') {
            return false;
        }
        pos_ += 2;
        if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) {
            return false;
        }
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(decoded_, cp);
    return true;
}

bool JsonReader::hex4(std::uint32_t& value) {
    if (!have(4)) {
        return false;
    }
    value = 0;
    for (int k = 0; k < 4; ++k) {
        const char h = data_[pos_++];
        value <<= 4;
        if (h >= '0' && h <= '9') {
            value |= static_cast<std::uint32_t>(h - '0');
        } else if (h >= 'a' && h <= 'f') {
            value |= static_cast<std::uint32_t>(h - 'a' + 10);
        } else if (h >= 'A' && h <= 'F') {
            value |= static_cast<std::uint32_t>(h - 'A' + 10);
        } else {
            return false;
        }
    }
    return true;
}

bool JsonReader::text(std::string& out) {
    std::string_view view;
    if (!string(view)) {
        return false;
    }
    out.assign(view);
    return true;
}

bool JsonReader::unsigned_integer(std::uint64_t& out, std::uint64_t max) {
    skip_space();
    if (failed_) {
        return false;
    }
    std::uint64_t value = 0;
    std::size_t digits = 0;
    bool leading_zero = false;
    for (;;) {
        // Digits may run on into the next piece; those already read live on in `value`, so the
        // buffer need not keep them.
        if (pos_ == size_ && !more()) {
            break;
        }
        const char c = data_[pos_];
        if (!is_digit(c)) {
            break;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (max - digit) / 10) {
            return fail();
        }
        leading_zero = leading_zero || (digits == 0 && digit == 0);
        value = value * 10 + digit;
        ++digits;
        ++pos_;
    }
    // "0" passes and "007" fails. A minus sign ends the loop with no digits and fails here too.
    if (digits == 0 || (digits > 1 && leading_zero)) {
        return fail();
    }
    // Even 3.0 is refused, although its value is whole. `out` is written only on success.
    if (pos_ < size_ && (data_[pos_] == '.' || data_[pos_] == 'e' || data_[pos_] == 'E')) {
        return fail();
    }
    out = value;
    return true;
}

bool JsonReader::number() {
    const auto digits = [&] {
        std::size_t count = 0;
        while ((pos_ < size_ || more()) && is_digit(data_[pos_])) {
            ++pos_;
            ++count;
        }
        return count;
    };
    const auto next_is = [&](char c) { return (pos_ < size_ || more()) && data_[pos_] == c; };
    if (next_is('-')) {
        ++pos_;
    }
    // Looked at before digits() moves past it: "0.5" has one whole digit and passes, "01" has two
    // and fails.
    const bool zero = next_is('0');
    const std::size_t whole = digits();
    if (whole == 0 || (whole > 1 && zero)) {
        return false;
    }
    if (next_is('.')) {
        ++pos_;
        if (digits() == 0) {
            return false;
        }
    }
    if (next_is('e') || next_is('E')) {
        ++pos_;
        if (next_is('+') || next_is('-')) {
            ++pos_;
        }
        if (digits() == 0) {
            return false;
        }
    }
    return true;
}

bool JsonReader::skip_value() {
    skip_space();
    if (failed_ || pos_ >= size_) {
        return fail();
    }
    const char c = data_[pos_];
    if (c == '"') {
        std::string_view ignored;
        return string(ignored);
    }
    // Recursion is bounded, since object() and array() fail past kMaxJsonNesting. The key is
    // ignored, so repeated keys inside a skipped object pass.
    if (c == '{') {
        return object([&](std::string_view) { return skip_value(); });
    }
    if (c == '[') {
        return array([&] { return skip_value(); });
    }
    // Near the end of the input have() can fail for a word while a short number such as 7 is still
    // there, so the attempt falls through to number().
    for (const std::string_view word : {"true", "false", "null"}) {
        if (have(word.size()) && std::string_view(data_ + pos_, word.size()) == word) {
            pos_ += word.size();
            return true;
        }
    }
    return number() || fail();
}

bool JsonReader::at_end() {
    skip_space();
    // A broken read can also leave pos_ at size_, so failed_ must be checked as well.
    return !failed_ && pos_ == size_;
}

void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    const char* data = text.data();
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        const std::size_t start = i;
        i = skip_plain_ascii(data, size, i);
        // Extends the run over everything that needs no change, whole UTF-8 characters included,
        // so that it is copied in one append. It stops at an escape or an ill-formed byte.
        while (i < size) {
            const auto c = static_cast<unsigned char>(data[i]);
            if (c < 0x80) {
                if (c < 0x20 || c == '"' || c == '\\') {
                    break;
                }
                ++i;
            } else {
                const Utf8Char ch = decode_utf8(text, i);
                if (!ch.valid) {
                    break;
                }
                i += ch.length;
            }
        }
        out.append(data + start, i - start);
        if (i == size) {
            break;
        }
        const auto c = static_cast<unsigned char>(data[i]);
        if (c >= 0x80) {
            // An ill-formed part: one U+FFFD for it, by the one rule of the UTF-8 helpers.
            out += "\xEF\xBF\xBD";
            i += decode_utf8(text, i).length;
            continue;
        }
        ++i;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default: {
                static constexpr char kHex[] = "0123456789abcdef";
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
            }
        }
    }
    out += '"';
}

}  // namespace glintridge
