/*
 * Remembers what was downloaded before and carries it to and from a JSON file. TextSet is a hash
 * set that packs its texts into one buffer and finds them through a table of hashes and offsets;
 * DownloadHistory holds one for image keys and one for file digests, next to its records and
 * totals. Loading reads the whole file, lets HistoryReader fill a fresh history, and renames a
 * file that does not parse. Saving builds the whole text with the append helpers and hands it to
 * write_file_atomic. Reader and writer share the key names, the UTF-8 check and the fast skip over
 * plain text, so they have to change together.
 */
#include "history.h"

#include <array>
#include <cstring>
#include <deque>
#include <fstream>
#include <limits>
#include <system_error>
#include <utility>

#include "config.h"
#include "support/files.h"
#include "support/unicode_text.h"

namespace glintridge {

namespace fs = std::filesystem;

// Each text is stored as a four-byte length followed by its bytes. The length is copied with
// memcpy because entries follow each other without padding and may be unaligned. The view points
// into the set's buffer, so an insert that moves the buffer invalidates it.
std::string_view TextSet::const_iterator::operator*() const {
    std::uint32_t length = 0;
    std::memcpy(&length, at_, sizeof length);
    return {at_ + sizeof length, length};
}

TextSet::const_iterator& TextSet::const_iterator::operator++() {
    std::uint32_t length = 0;
    std::memcpy(&length, at_, sizeof length);
    // Steps over one whole entry: "abc" takes 4 + 3 = 7 bytes.
    at_ += sizeof length + length;
    return *this;
}

TextSet::TextSet(std::initializer_list<std::string_view> texts) {
    for (const auto text : texts) {
        insert(text);
    }
}

// Linear probing: returns the slot that holds the text, or the first empty slot, where it would
// belong. The loop ends only on one of these, so the table must have at least one empty slot; the
// callers keep it at most half full. The mask works only because the capacity is a power of two.
std::size_t TextSet::find_slot(std::string_view text, std::uint64_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        // Offset 0 marks an empty slot. Stored offsets are one more than the position in texts_,
        // so the first text, at position 0, has offset 1.
        if (slot.offset == 0) {
            return i;
        }
        // Comparing the stored hash first means the text buffer is read only for a likely match.
        if (slot.hash == hash) {
            const char* at = texts_.data() + slot.offset - 1;
            std::uint32_t length = 0;
            std::memcpy(&length, at, sizeof length);
            if (length == text.size() &&
                std::memcmp(at + sizeof length, text.data(), length) == 0) {
                return i;
            }
        }
    }
}

// Slots are placed again by their stored hashes, without reading a text. No comparison is needed,
// since the entries are already distinct. The capacity must be a power of two greater than the
// number of entries.
void TextSet::grow_table(std::size_t capacity) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(capacity, Slot{});
    const std::size_t mask = capacity - 1;
    for (const Slot& slot : old) {
        if (slot.offset != 0) {
            std::size_t i = slot.hash & mask;
            while (slots_[i].offset != 0) {
                i = (i + 1) & mask;
            }
            slots_[i] = slot;
        }
    }
}

// Makes room for `count` more texts of `bytes` bytes in total, each with its length prefix. For
// 100 texts in an empty set the table goes from 16 up to 256, the first power of two that is at
// least 2 * 100.
void TextSet::reserve(std::size_t count, std::size_t bytes) {
    texts_.reserve(texts_.size() + bytes + count * sizeof(std::uint32_t));
    std::size_t capacity = slots_.empty() ? 16 : slots_.size();
    while (capacity < 2 * (size_ + count)) {
        capacity *= 2;
    }
    // The table never shrinks here. An empty set gets its 16 slots even for a count of 0, and
    // insert_all relies on that for its mask.
    if (capacity != slots_.size()) {
        grow_table(capacity);
    }
}

bool TextSet::insert(std::string_view text) {
    // Grows before the lookup, even if the text turns out to be present, so find_slot meets an
    // empty slot. The ninth text needs 2 * 9 = 18 slots, so a table of 16 becomes 32.
    if (2 * (size_ + 1) > slots_.size()) {
        grow_table(slots_.empty() ? 16 : slots_.size() * 2);
    }
    return insert_hashed(text, std::hash<std::string_view>{}(text));
}

void TextSet::insert_all(const std::vector<std::string_view>& texts) {
    std::size_t bytes = 0;
    std::vector<std::uint64_t> hashes;
    hashes.reserve(texts.size());
    // Each hash is computed once and serves both the prefetch and the insertion.
    for (const auto text : texts) {
        bytes += text.size();
        hashes.push_back(std::hash<std::string_view>{}(text));
    }
    // Sized as if no text were a duplicate, so the table cannot grow inside the loop below. That
    // keeps the mask valid and lets insert_hashed be called directly.
    reserve(texts.size(), bytes);
    // A large table misses the cache on nearly every probe; asking for the slot a few texts
    // ahead lets those misses overlap.
    constexpr std::size_t kAhead = 16;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = 0; i < texts.size(); ++i) {
#if defined(__GNUC__)
        if (i + kAhead < texts.size()) {
            __builtin_prefetch(&slots_[hashes[i + kAhead] & mask]);
        }
#endif
        insert_hashed(texts[i], hashes[i]);
    }
}

// Does not check the load of the table: the caller must have made room first. Returns false for a
// text already present and leaves the set as it was.
bool TextSet::insert_hashed(std::string_view text, std::uint64_t hash) {
    const std::size_t i = find_slot(text, hash);
    if (slots_[i].offset != 0) {
        return false;
    }
    // The offset is taken before the appends, while the buffer's size is still the position where
    // this entry will start.
    slots_[i] = Slot{hash, texts_.size() + 1};
    const auto length = static_cast<std::uint32_t>(text.size());
    // The length goes in with the machine's own byte order, which is enough because only this
    // process reads it back.
    texts_.append(reinterpret_cast<const char*>(&length), sizeof length);
    texts_.append(text);
    ++size_;
    return true;
}

bool TextSet::contains(std::string_view text) const {
    // A set that never held a text may have no table at all, and find_slot must not run on an
    // empty one.
    if (size_ == 0) {
        return false;
    }
    return slots_[find_slot(text, std::hash<std::string_view>{}(text))].offset != 0;
}

void TextSet::clear() {
    *this = TextSet{};
}

// Insertion order does not matter. Texts within a set are distinct, so equal sizes and containment
// in one direction prove equality.
bool TextSet::operator==(const TextSet& other) const {
    if (size_ != other.size_) {
        return false;
    }
    for (const auto text : *this) {
        if (!other.contains(text)) {
            return false;
        }
    }
    return true;
}

namespace {

// The positions matter: history() reads key i by its index here, and the array form of the file
// lists its values in this order. A new key also needs a case there and a line in history_to_json.
constexpr std::array<std::string_view, 5> kHistoryKeys = {
    "image_ids", "file_hashes", "records", "total_downloaded", "total_duplicates_blocked"};
// Same rule for record() and append_record.
constexpr std::array<std::string_view, 6> kRecordKeys = {"keyword",    "date",       "count",
                                                         "size_bytes", "api_source", "folder"};

// Unknown values may nest; past this depth the file is treated as broken rather than risking
// the stack.
constexpr int kMaxSkipDepth = 256;

// Length of the well-formed UTF-8 sequence starting at text[i] (a byte >= 0x80), or 0.
std::size_t utf8_sequence(std::string_view text, std::size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    // The lead byte gives the length and the first bits. Stray continuation bytes (0x80 to 0xBF)
    // and lead bytes from 0xF8 up end in the last branch.
    if ((c & 0xE0) == 0xC0) {
        len = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + len > text.size()) {
        return 0;
    }
    // Each continuation byte adds six bits. EA B0 80 starts with 0x0A, becomes 0x2B0 after B0 and
    // 0xAC00 after 80, which is "가".
    for (std::size_t k = 1; k < len; ++k) {
        const auto cc = static_cast<unsigned char>(text[i + k]);
        if ((cc & 0xC0) != 0x80) {
            return 0;
        }
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
        return 0;
    }
    return len;
}

// The first position from `i` on, in steps of eight bytes, of a byte that is not printable
// ASCII or is the quotation mark or the backslash (or the last whole step's end). Index arrays
// are almost all such plain text, so reader and writer skip it wholesale.
std::size_t skip_plain_ascii(std::string_view text, std::size_t i) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    // Nonzero exactly when some byte of v is zero: 0x00 - 0x01 borrows to 0xFF and sets the high
    // bit. A borrow may also flag a byte above the zero one, so the result tells whether there is
    // such a byte, not which ones.
    const auto has_zero_byte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
    while (i + 8 <= text.size()) {
        std::uint64_t word = 0;
        std::memcpy(&word, text.data() + i, sizeof word);
        // The XOR turns a quotation mark or backslash into a zero byte. The third term catches
        // bytes below 0x20 and the last one bytes from 0x80 up. 0x7F passes, as JSON allows it
        // unescaped.
        const std::uint64_t stop = has_zero_byte(word ^ (kOnes * '"')) |
                                   has_zero_byte(word ^ (kOnes * '\\')) |
                                   ((word - kOnes * 0x20) & ~word & kHighs) | (word & kHighs);
        // Stops at the start of the word, not at the byte found: up to seven plain bytes may still
        // lie before it, and a tail shorter than eight bytes is not looked at. Callers therefore
        // go on byte by byte.
        if (stop != 0) {
            break;
        }
        i += 8;
    }
    return i;
}

// A strict JSON reader that knows the one shape of history.json and fills the history while it
// walks the text: the index arrays go straight into the hash sets, so a large history never
// exists as a JSON tree. Any syntax error, wrong type, out-of-range number, missing or repeated
// key or trailing text makes it fail as a whole.
class HistoryReader {
  public:
    // Only a view and a reference are kept, so both the text and the history must outlive the
    // reader.
    HistoryReader(std::string_view text, DownloadHistory& out) : text_(text), out_(out) {}

    // On failure the output may be partly filled, so the caller has to throw it away.
    bool read() {
        skip_space();
        if (!history()) {
            return false;
        }
        skip_space();
        return pos_ == text_.size();
    }

  private:
    void skip_space() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c != ' ' && c != '\n' && c != '\r' && c != '\t') {
                return;
            }
            ++pos_;
        }
    }

    // Skips white space, then takes `c` if it comes next.
    bool take(char c) {
        skip_space();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    bool at(char c) {
        skip_space();
        return pos_ < text_.size() && text_[pos_] == c;
    }

    // One string. Without escapes `view` points into the text; otherwise the decoded text is
    // built in `decoded` and `view` points there.
    bool string(std::string_view& view, std::string& decoded) {
        if (!take('"')) {
            return false;
        }
        const std::size_t start = pos_;
        pos_ = skip_plain_ascii(text_, pos_);
        while (pos_ < text_.size()) {
            const auto c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"') {
                view = text_.substr(start, pos_ - start);
                ++pos_;
                return true;
            }
            if (c == '\\') {
                // What came before the first backslash is copied in one piece. pos_ stays on the
                // backslash, so escaped_rest decodes it as its first character.
                decoded.assign(text_.substr(start, pos_ - start));
                return escaped_rest(view, decoded);
            }
            // JSON allows control characters in a string only in escaped form.
            if (c < 0x20) {
                return false;
            }
            if (c < 0x80) {
                ++pos_;
            } else {
                const std::size_t len = utf8_sequence(text_, pos_);
                if (len == 0) {
                    return false;
                }
                pos_ += len;
            }
        }
        return false;
    }

    bool escaped_rest(std::string_view& view, std::string& decoded) {
        while (pos_ < text_.size()) {
            const auto c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"') {
                ++pos_;
                // The view now points into the caller's `decoded`, which must live as long as the
                // view is used.
                view = decoded;
                return true;
            }
            if (c < 0x20) {
                return false;
            }
            if (c >= 0x80) {
                const std::size_t len = utf8_sequence(text_, pos_);
                if (len == 0) {
                    return false;
                }
                decoded.append(text_.substr(pos_, len));
                pos_ += len;
                continue;
            }
            ++pos_;
            if (c != '\\') {
                decoded += static_cast<char>(c);
                continue;
            }
            if (pos_ >= text_.size()) {
                return false;
            }
            const char e = text_[pos_++];
            switch (e) {
                case '"':
                case '\\':
                case '/':
                    decoded += e;
                    break;
                case 'b':
                    decoded += '\b';
                    break;
                case 'f':
                    decoded += '\f';
                    break;
                case 'n':
                    decoded += '\n';
                    break;
                case 'r':
                    decoded += '\r';
                    break;
                case 't':
                    decoded += '\t';
                    break;
                case 'u':
                    if (!unicode_escape(decoded)) {
                        return false;
                    }
                    break;
                default:
                    return false;
            }
        }
        // The text ended before the closing quotation mark.
        return false;
    }

    bool hex4(std::uint32_t& value) {
        // Checked up front, so the loop can read four characters without looking at the end again.
        if (pos_ + 4 > text_.size()) {
            return false;
        }
        value = 0;
        for (int k = 0; k < 4; ++k) {
            const char h = text_[pos_++];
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

    // After "\u": one code point, a surrogate pair taken whole; a lone surrogate is an error.
    bool unicode_escape(std::string& decoded) {
        std::uint32_t cp = 0;
        // A low surrogate may not come first; it is accepted only as the second half below.
        if (!hex4(cp) || (cp >= 0xDC00 && cp <= 0xDFFF)) {
            return false;
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            std::uint32_t low = 0;
            if (text_.substr(pos_, 2) != "\\u") {
                return false;
            }
            pos_ += 2;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) {
                return false;
            }
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(decoded, cp);
        return true;
    }

    bool text_value(std::string& out) {
        std::string_view view;
        std::string decoded;
        if (!string(view, decoded)) {
            return false;
        }
        // Copied because the view may point into the local `decoded`.
        out.assign(view);
        return true;
    }

    // A plain non-negative integer: no sign, fraction or exponent, nothing past `max`.
    bool unsigned_value(std::uint64_t& out, std::uint64_t max) {
        skip_space();
        const std::size_t start = pos_;
        std::uint64_t value = 0;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
            const auto digit = static_cast<std::uint64_t>(text_[pos_] - '0');
            // Tests value * 10 + digit against max without overflowing. For max 4294967295 and
            // value 429496729, digit 5 gives the limit 429496729 and passes, while digit 6 gives
            // 429496728 and fails.
            if (value > (max - digit) / 10) {
                return false;
            }
            value = value * 10 + digit;
            ++pos_;
        }
        const std::size_t digits = pos_ - start;
        // A minus sign leaves no digits and fails here. "0" is valid, "07" is not.
        if (digits == 0 || (digits > 1 && text_[start] == '0')) {
            return false;
        }
        if (pos_ < text_.size() &&
            (text_[pos_] == '.' || text_[pos_] == 'e' || text_[pos_] == 'E')) {
            return false;
        }
        out = value;
        return true;
    }

    // Checks the form only and computes no value, so a skipped number may be of any size.
    // "-0.5e+3" passes; "01", "1." and "1e" do not. The caller has already skipped white space.
    bool number_syntax() {
        const auto digits = [&] {
            const std::size_t start = pos_;
            while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
                ++pos_;
            }
            return pos_ - start;
        };
        if (pos_ < text_.size() && text_[pos_] == '-') {
            ++pos_;
        }
        const std::size_t start = pos_;
        const std::size_t whole = digits();
        if (whole == 0 || (whole > 1 && text_[start] == '0')) {
            return false;
        }
        if (pos_ < text_.size() && text_[pos_] == '.') {
            ++pos_;
            if (digits() == 0) {
                return false;
            }
        }
        if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
            ++pos_;
            if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) {
                ++pos_;
            }
            if (digits() == 0) {
                return false;
            }
        }
        return true;
    }

    // Checks and passes over any JSON value: the value of a key the format does not name.
    bool skip_value(int depth) {
        // fields starts at depth 1 and each enclosing object or array adds one.
        if (depth > kMaxSkipDepth) {
            return false;
        }
        skip_space();
        if (pos_ >= text_.size()) {
            return false;
        }
        const char c = text_[pos_];
        std::string_view view;
        std::string decoded;
        // string() takes the opening quotation mark itself, while members and elements expect
        // their bracket to be taken already.
        if (c == '"') {
            return string(view, decoded);
        }
        if (c == '{') {
            ++pos_;
            // Keys inside a skipped object are not compared with each other; only fields refuses
            // repeated ones.
            return members([&](std::string_view) { return skip_value(depth + 1); });
        }
        if (c == '[') {
            ++pos_;
            return elements([&] { return skip_value(depth + 1); });
        }
        for (const std::string_view word : {"true", "false", "null"}) {
            if (text_.substr(pos_, word.size()) == word) {
                pos_ += word.size();
                return true;
            }
        }
        // Whatever is no other kind of value ends here, and fails for want of a digit.
        return number_syntax();
    }

    // The members of an object whose "{" was taken; `member` reads each value.
    template <typename Member>
    bool members(Member&& member) {
        // The empty object is settled before the loop, so after a comma another key must follow
        // and {"a":1,} fails.
        if (take('}')) {
            return true;
        }
        do {
            // Declared inside the loop because the key may point into `decoded`, which has to last
            // until `member` is done.
            std::string_view key;
            std::string decoded;
            if (!at('"') || !string(key, decoded) || !take(':') || !member(key)) {
                return false;
            }
        } while (take(','));
        return take('}');
    }

    // The elements of an array whose "[" was taken; `element` reads each one.
    template <typename Element>
    bool elements(Element&& element) {
        if (take(']')) {
            return true;
        }
        do {
            if (!element()) {
                return false;
            }
        } while (take(','));
        return take(']');
    }

    // An object with exactly the keys in `keys` (any order, unknown ones skipped) or an array of
    // their values in that order; `field` reads the value of key i.
    template <std::size_t N, typename Field>
    bool fields(const std::array<std::string_view, N>& keys, Field&& field) {
        // The array form has no names: exactly N values, each read by its position.
        if (take('[')) {
            for (std::size_t i = 0; i < N; ++i) {
                if ((i > 0 && !take(',')) || !field(i)) {
                    return false;
                }
            }
            return take(']');
        }
        if (!take('{')) {
            return false;
        }
        // One bit per known key. For the five keys of the history all bits together are (1 << 5) -
        // 1 = 31, so a missing key shows at the end and a repeated one at once.
        unsigned seen = 0;
        std::vector<std::string> unknown;
        const bool ok = members([&](std::string_view key) {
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
            // Kept as a copy, since the key may point into a buffer that goes away after this
            // member.
            unknown.emplace_back(key);
            return skip_value(1);
        });
        return ok && seen == (1u << N) - 1;
    }

    // A JSON array of strings into `set`. The strings are collected first, so the set is sized
    // once instead of rehashing as it grows.
    bool string_set(TextSet& set) {
        if (!take('[')) {
            return false;
        }
        std::vector<std::string_view> items;
        // Owns the strings that had escapes. A deque leaves its elements in place when it grows; a
        // vector would move them, and the views in `items` would dangle.
        std::deque<std::string> decoded_items;
        const bool ok = elements([&] {
            std::string_view view;
            std::string decoded;
            if (!string(view, decoded)) {
                return false;
            }
            // True when the string went through escaped_rest. The view is set anew from the stored
            // string, because a short string keeps its characters inside the object and moving it
            // changes their address.
            if (view.data() == decoded.data()) {
                view = decoded_items.emplace_back(std::move(decoded));
            }
            items.push_back(view);
            return true;
        });
        if (!ok) {
            return false;
        }
        // Repeated entries in the file are no error; the set keeps one of each.
        set.insert_all(items);
        return true;
    }

    bool record(DownloadRecord& r) {
        return fields(kRecordKeys, [&](std::size_t i) {
            std::uint64_t number = 0;
            switch (i) {
                case 0:
                    return text_value(r.keyword);
                case 1:
                    return text_value(r.date);
                case 2:
                    // A count past 32 bits fails the whole read instead of being cut to a smaller
                    // number.
                    if (!unsigned_value(number, std::numeric_limits<std::uint32_t>::max())) {
                        return false;
                    }
                    r.count = static_cast<std::uint32_t>(number);
                    return true;
                case 3:
                    return unsigned_value(r.size_bytes, UINT64_MAX);
                case 4:
                    return text_value(r.api_source);
                default:
                    return text_value(r.folder);
            }
        });
    }

    bool history() {
        return fields(kHistoryKeys, [&](std::size_t i) {
            switch (i) {
                case 0:
                    return string_set(out_.image_ids);
                case 1:
                    return string_set(out_.file_hashes);
                case 2:
                    return take('[') && elements([&] {
                               // A fresh record for each element, added only after it was read
                               // completely.
                               DownloadRecord r;
                               if (!record(r)) {
                                   return false;
                               }
                               out_.records.push_back(std::move(r));
                               return true;
                           });
                case 3:
                    return unsigned_value(out_.total_downloaded, UINT64_MAX);
                default:
                    return unsigned_value(out_.total_duplicates_blocked, UINT64_MAX);
            }
        });
    }

    std::string_view text_;
    // Only moves forward and never passes text_.size(), so substr(pos_, ...) cannot throw.
    std::size_t pos_ = 0;
    DownloadHistory& out_;
};

// Appends `text` as a JSON string: only the quotation mark, the backslash and control
// characters are escaped, so Hangul stays readable. Bytes that are not UTF-8 become U+FFFD:
// one stray byte must not make the whole file unreadable at the next load.
void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = i;
        i = skip_plain_ascii(text, i);
        // Extends the run as far as nothing needs replacing, so ordinary text is copied by a
        // single append.
        while (i < text.size()) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (c < 0x80) {
                if (c < 0x20 || c == '"' || c == '\\') {
                    break;
                }
                ++i;
            } else {
                const std::size_t len = utf8_sequence(text, i);
                if (len == 0) {
                    break;
                }
                i += len;
            }
        }
        out.append(text.substr(start, i - start));
        // Tells the end of the text from a stop at a byte that needs replacing.
        if (i == text.size()) {
            break;
        }
        // Takes a single byte, so a broken sequence gives one U+FFFD per bad byte: E2 80 at the
        // end of a text becomes two of them.
        const auto c = static_cast<unsigned char>(text[i++]);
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
            default:
                if (c < 0x20) {
                    static constexpr char kHex[] = "0123456789abcdef";
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else {
                    // Only bytes from 0x80 up get here, since the loop above stops at no other
                    // byte without an escape of its own. These three bytes are U+FFFD in UTF-8.
                    out += "\xEF\xBF\xBD";
                }
        }
    }
    out += '"';
}

// `indent` is that of the line holding the key: items go two spaces deeper and the closing bracket
// lines up with the key. Texts come out in the order they were inserted.
void append_string_array(std::string& out, const TextSet& items, std::string_view indent) {
    if (items.empty()) {
        out += "[]";
        return;
    }
    out += "[\n";
    bool first = true;
    for (const auto item : items) {
        if (!first) {
            out += ",\n";
        }
        first = false;
        out += indent;
        out += "  ";
        append_json_string(out, item);
    }
    out += '\n';
    out += indent;
    out += ']';
}

// The key is written as it is, without escaping, so it must be plain text such as the fixed names
// used here.
void append_member(std::string& out, std::string_view indent, std::string_view key) {
    out += indent;
    out += '"';
    out += key;
    out += "\": ";
}

// Writes every key in kRecordKeys, since the reader refuses an object that lacks one. No line
// break follows the brace: the caller puts a comma between records.
void append_record(std::string& out, const DownloadRecord& r) {
    constexpr std::string_view in = "      ";
    out += "    {\n";
    append_member(out, in, "keyword");
    append_json_string(out, r.keyword);
    out += ",\n";
    append_member(out, in, "date");
    append_json_string(out, r.date);
    out += ",\n";
    append_member(out, in, "count");
    out += std::to_string(r.count);
    out += ",\n";
    append_member(out, in, "size_bytes");
    out += std::to_string(r.size_bytes);
    out += ",\n";
    append_member(out, in, "api_source");
    append_json_string(out, r.api_source);
    out += ",\n";
    append_member(out, in, "folder");
    append_json_string(out, r.folder);
    out += "\n    }";
}

// The whole file in one read: a history can run to a hundred megabytes, too much for a
// character-wise copy.
std::optional<std::string> read_file(const fs::path& path) {
    std::error_code ec;
    // The error_code form reports a failure as false instead of throwing, so a missing file and a
    // directory both give nullopt.
    if (!fs::is_regular_file(path, ec)) {
        return std::nullopt;
    }
    // Opened at its end, so that tellg gives the size.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        return std::nullopt;
    }
    const std::streamoff size = in.tellg();
    if (size < 0 || !in.seekg(0)) {
        return std::nullopt;
    }
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.read(bytes.data(), size);
    // Fewer bytes than measured count as a failure, so a partly read file never reaches the
    // parser.
    if (in.gcount() != size) {
        return std::nullopt;
    }
    return bytes;
}

// Serves only to reserve memory. Escapes and unusually long record texts are not counted, so the
// output may still have to grow.
std::size_t estimated_size(const DownloadHistory& h) {
    std::size_t size = 256 + h.records.size() * 256;
    for (const TextSet* set : {&h.image_ids, &h.file_hashes}) {
        for (const auto text : *set) {
            size += text.size() + 8;  // quotes, comma, line break and indent
        }
    }
    return size;
}

}  // namespace

// has_image and mark_saved both build their keys here, and the keys are stored in the file: with
// another format, images saved earlier would no longer be recognised. The colon keeps "ab" with
// "c" apart from "a" with "bc".
std::string image_key(std::string_view source_id, std::string_view image_id) {
    std::string key;
    key.reserve(source_id.size() + 1 + image_id.size());
    key += source_id;
    key += ':';
    key += image_id;
    return key;
}

// Writes all of kHistoryKeys, including empty arrays and zero totals, because the reader treats a
// missing key as an error.
std::string history_to_json(const DownloadHistory& h) {
    std::string out;
    out.reserve(estimated_size(h));
    constexpr std::string_view in = "  ";
    out += "{\n";
    append_member(out, in, "image_ids");
    append_string_array(out, h.image_ids, in);
    out += ",\n";
    append_member(out, in, "file_hashes");
    append_string_array(out, h.file_hashes, in);
    out += ",\n";
    append_member(out, in, "records");
    if (h.records.empty()) {
        out += "[]";
    } else {
        out += "[\n";
        for (std::size_t i = 0; i < h.records.size(); ++i) {
            if (i > 0) {
                out += ",\n";
            }
            append_record(out, h.records[i]);
        }
        out += "\n  ]";
    }
    out += ",\n";
    append_member(out, in, "total_downloaded");
    out += std::to_string(h.total_downloaded);
    out += ",\n";
    append_member(out, in, "total_duplicates_blocked");
    out += std::to_string(h.total_duplicates_blocked);
    out += "\n}";
    return out;
}

std::optional<DownloadHistory> history_from_json(std::string_view text) {
    DownloadHistory history;
    // The reader fills a local history, so a failure halfway leaves nothing behind for the caller.
    if (!HistoryReader(text, history).read()) {
        return std::nullopt;
    }
    return history;
}

fs::path DownloadHistory::history_path() {
    return app_file_path("history.json");
}

DownloadHistory DownloadHistory::load() {
    return load(history_path());
}

DownloadHistory DownloadHistory::load(const fs::path& path) {
    const auto bytes = read_file(path);
    // A file that is missing or cannot be read whole gives an empty history and is left where it
    // is. An empty file is different: it is read, fails to parse and is renamed below.
    if (!bytes) {
        return {};
    }
    auto history = history_from_json(*bytes);
    if (!history) {
        // history.json becomes history.json.invalid, so the next save does not write over its
        // contents. If the rename fails, loading still goes on with an empty history.
        fs::path aside = path;
        aside += ".invalid";
        std::error_code ignored;
        fs::rename(path, aside, ignored);
        return {};
    }
    // Moves the history out of the optional, since copying large sets would be costly.
    return std::move(*history);
}

void DownloadHistory::save() const {
    save(history_path());
}

WriteResult DownloadHistory::save(const fs::path& path) const {
    return write_file_atomic(path, history_to_json(*this));
}

bool DownloadHistory::has_image(std::string_view source_id, std::string_view image_id) const {
    // With nothing stored, the key need not be built at all.
    return !image_ids.empty() && image_ids.contains(image_key(source_id, image_id));
}

bool DownloadHistory::has_file_hash(std::string_view digest) const {
    return file_hashes.contains(digest);
}

// Changes only memory; the file follows with the next save. The sets ignore what they already
// hold, but the total grows with each call, so call it once per saved file. Records and the count
// of blocked duplicates are not touched here.
void DownloadHistory::mark_saved(std::string_view source_id, std::string_view image_id,
                                 std::string_view digest) {
    image_ids.insert(image_key(source_id, image_id));
    file_hashes.insert(digest);
    ++total_downloaded;
}

void DownloadHistory::reset() {
    reset(history_path());
}

void DownloadHistory::reset(const fs::path& path) {
    *this = DownloadHistory{};
    // Without this write the old entries would return with the next load.
    save(path);
}

}  // namespace glintridge
