/*
 * Stores texts as length-prefixed records in one buffer and finds them through a hash table with
 * linear probing. Inserting first makes room, then probes, then appends the record and fills the
 * slot found. Slots hold offsets rather than pointers, so they stay valid when the buffer moves,
 * but views and iterators taken earlier do not.
 */
#include "store/text_set.h"

#include <bit>
#include <cstring>
#include <functional>

namespace glintridge {

namespace {

std::uint32_t length_at(const char* at) {
    std::uint32_t length = 0;
    // Records are packed without padding, so a length may sit at any address; after a first text
    // of 3 bytes the next one starts at byte 7. memcpy reads it without needing alignment.
    std::memcpy(&length, at, sizeof length);
    return length;
}

}  // namespace

std::string_view TextSet::const_iterator::operator*() const {
    return {at_ + sizeof(std::uint32_t), length_at(at_)};
}

TextSet::const_iterator& TextSet::const_iterator::operator++() {
    at_ += sizeof(std::uint32_t) + length_at(at_);
    return *this;
}

TextSet::TextSet(std::initializer_list<std::string_view> texts) {
    for (const auto text : texts) {
        insert(text);
    }
}

std::size_t TextSet::find_slot(std::string_view text, std::uint64_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    const std::uint64_t tag = hash >> kOffsetBits;
    // Needs a table that exists and has an empty slot, which make_room ensures by keeping it at
    // most half full; otherwise a missing text would loop forever. With 16 slots shift_ is 60, so
    // the top four hash bits pick the start, and slot 15 is followed by 0.
    for (std::size_t i = hash >> shift_;; i = (i + 1) & mask) {
        const std::uint64_t slot = slots_[i];
        if (slot == 0) {
            return i;
        }
        if (slot >> kOffsetBits == tag) {
            const char* at = texts_.data() + (slot & kOffsetMask) - 1;
            const std::uint32_t length = length_at(at);
            if (length == text.size() &&
                std::memcmp(at + sizeof length, text.data(), length) == 0) {
                return i;
            }
        }
    }
}

void TextSet::grow_table(std::size_t capacity) {
    std::vector<std::uint64_t> old = std::move(slots_);
    slots_.assign(capacity, 0);
    const std::size_t mask = capacity - 1;
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(capacity));
    for (const std::uint64_t slot : old) {
        if (slot != 0) {
            // A slot starts at the top bits of its text's hash; up to 2^24 slots the tag holds
            // them, so growing rarely needs the texts.
            std::uint64_t hash = slot & ~kOffsetMask;
            // 2^24 slots give a shift of 40, for which the 24 stored bits are just enough; 2^25
            // give 39 and need one bit more.
            if (shift_ < kOffsetBits) {
                const char* at = texts_.data() + (slot & kOffsetMask) - 1;
                hash = std::hash<std::string_view>{}({at + sizeof(std::uint32_t), length_at(at)});
            }
            std::size_t i = hash >> shift_;
            // No texts are compared, as those already in the table are all different.
            while (slots_[i] != 0) {
                i = (i + 1) & mask;
            }
            slots_[i] = slot;
        }
    }
}

void TextSet::make_room(std::size_t count) {
    std::size_t capacity = slots_.empty() ? 16 : slots_.size();
    // Eight texts fit in 16 slots; a ninth needs 18, so the table doubles to 32.
    while (capacity < 2 * (size_ + count)) {
        capacity *= 2;
    }
    if (capacity != slots_.size()) {
        grow_table(capacity);
    }
}

bool TextSet::insert(std::string_view text) {
    make_room(1);
    return insert_hashed(text, std::hash<std::string_view>{}(text));
}

void TextSet::insert_all(const std::vector<std::string_view>& texts) {
    std::vector<std::uint64_t> hashes(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        hashes[i] = std::hash<std::string_view>{}(texts[i]);
    }
    // All growth happens before the loop, so shift_ and the slots' addresses hold for the
    // prefetches. Duplicates are counted too, which can only make the table larger.
    make_room(texts.size());
    // A large table misses the cache on nearly every probe; asking for the slot a few texts
    // ahead lets those misses overlap.
    constexpr std::size_t kAhead = 16;
    for (std::size_t i = 0; i < texts.size(); ++i) {
#if defined(__GNUC__)
        if (i + kAhead < texts.size()) {
            __builtin_prefetch(&slots_[hashes[i + kAhead] >> shift_]);
        }
#endif
        insert_hashed(texts[i], hashes[i]);
    }
}

bool TextSet::insert_hashed(std::string_view text, std::uint64_t hash) {
    const std::size_t i = find_slot(text, hash);
    if (slots_[i] != 0) {
        return false;
    }
    // Must run before the appends, while texts_.size() is still the new record's offset. Adding
    // one keeps the first record, at offset 0, from looking like an empty slot.
    slots_[i] = (hash >> kOffsetBits << kOffsetBits) | (texts_.size() + 1);
    const auto length = static_cast<std::uint32_t>(text.size());
    texts_.append(reinterpret_cast<const char*>(&length), sizeof length);
    texts_.append(text);
    ++size_;
    return true;
}

bool TextSet::contains(std::string_view text) const {
    // A set that has had no insert has no table to probe.
    if (size_ == 0) {
        return false;
    }
    return slots_[find_slot(text, std::hash<std::string_view>{}(text))] != 0;
}

void TextSet::clear() {
    *this = TextSet{};
}

bool TextSet::operator==(const TextSet& other) const {
    if (size_ != other.size_) {
        return false;
    }
    // With equal sizes and no duplicates in either set, finding each text in the other is enough.
    for (const auto text : *this) {
        if (!other.contains(text)) {
            return false;
        }
    }
    return true;
}

}  // namespace glintridge
