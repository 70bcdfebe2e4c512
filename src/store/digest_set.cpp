/*
 * Stores a set of texts, packing those in digest form into 32 bytes behind an open-addressed hash
 * table and leaving the rest to others_. insert, insert_all and contains first try parse_digest
 * and then take one of the two paths. The table holds positions in digests_, so a digest and its
 * slot are added together. make_room has to run before insert_digest, because a probe ends at an
 * empty slot.
 */
#include "store/digest_set.h"

#include <bit>
#include <cstring>
#include <functional>

namespace glintridge {

namespace {

constexpr std::uint64_t kIndexMask = 0xFFFFFFFFu;

// The value of each byte as a lowercase hex digit, or -1.
constexpr std::array<std::int8_t, 256> kHexValues = [] {
    std::array<std::int8_t, 256> values{};
    for (int c = 0; c < 256; ++c) {
        values[c] = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    }
    return values;
}();

// The digest a text stands for, when it is in the one form a digest is written in.
bool parse_digest(std::string_view text, std::array<std::uint8_t, 32>& digest) {
    if (text.size() != 64) {
        return false;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    int bad = 0;
    for (std::size_t i = 0; i < digest.size(); ++i) {
        const int high = kHexValues[bytes[2 * i]];
        const int low = kHexValues[bytes[2 * i + 1]];
        // A -1 has all its bits set, so one bad character keeps `bad` negative to the end, while
        // values 0 to 15 cannot. "a7" gives 10 << 4 | 7 = 167.
        bad |= high | low;
        digest[i] = static_cast<std::uint8_t>(high << 4 | (low & 0xF));
    }
    return bad >= 0;
}

}  // namespace

DigestSet::DigestSet(std::initializer_list<std::string_view> texts) {
    for (const auto text : texts) {
        insert(text);
    }
}

std::uint64_t DigestSet::hash_of(const Digest& digest) {
    return std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

void DigestSet::write_hex(const Digest& digest, char* text) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < digest.size(); ++i) {
        text[2 * i] = kHex[digest[i] >> 4];
        text[2 * i + 1] = kHex[digest[i] & 0xF];
    }
}

std::size_t DigestSet::find_slot(const Digest& digest, std::uint64_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    const std::uint64_t tag = hash >> 32;
    // Linear probing, which needs a table with at least one empty slot. With 16 slots shift_ is
    // 60, so a hash with top bits 1111 starts at 15 and goes on at 0.
    for (std::size_t i = hash >> shift_;; i = (i + 1) & mask) {
        const std::uint64_t slot = slots_[i];
        if (slot == 0) {
            return i;
        }
        // digests_ is read only where the 32-bit tags agree; the full comparison then decides.
        if (slot >> 32 == tag && digests_[(slot & kIndexMask) - 1] == digest) {
            return i;
        }
    }
}

void DigestSet::grow_table(std::size_t capacity) {
    std::vector<std::uint64_t> old = std::move(slots_);
    slots_.assign(capacity, 0);
    const std::size_t mask = capacity - 1;
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(capacity));
    for (const std::uint64_t slot : old) {
        if (slot != 0) {
            // The slot carries the hash's top 32 bits, enough to find its new start while shift_
            // is at least 32. The digests are distinct already, so any empty slot will do.
            std::size_t i = slot >> shift_;
            while (slots_[i] != 0) {
                i = (i + 1) & mask;
            }
            slots_[i] = slot;
        }
    }
}

void DigestSet::make_room(std::size_t count) {
    std::size_t capacity = slots_.empty() ? 16 : slots_.size();
    // Keeps the table at most half full: 8 digests fit in 16 slots, a ninth needs 2 * 9 = 18 and
    // doubles it to 32.
    while (capacity < 2 * (digests_.size() + count)) {
        capacity *= 2;
    }
    if (capacity != slots_.size()) {
        grow_table(capacity);
    }
}

bool DigestSet::insert_other(std::string_view text) {
    if (!others_.insert(text)) {
        return false;
    }
    // Lets for_each put the text back in its place: a 3 here means it is visited after three
    // digests.
    others_at_.push_back(digests_.size());
    return true;
}

bool DigestSet::insert_digest(const Digest& digest, std::uint64_t hash) {
    const std::size_t i = find_slot(digest, hash);
    if (slots_[i] != 0) {
        return false;
    }
    digests_.push_back(digest);
    // The size after the push is the index plus one, so a used slot is not 0: the third digest is
    // stored as 3 and read as digests_[2].
    slots_[i] = (hash >> 32 << 32) | digests_.size();
    return true;
}

bool DigestSet::insert(std::string_view text) {
    Digest digest;
    if (!parse_digest(text, digest)) {
        return insert_other(text);
    }
    make_room(1);
    return insert_digest(digest, hash_of(digest));
}

void DigestSet::insert_all(const std::vector<std::string_view>& texts) {
    std::vector<Digest> digests(texts.size());
    std::vector<std::uint64_t> hashes(texts.size());
    std::vector<bool> parsed(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        parsed[i] = parse_digest(texts[i], digests[i]);
        hashes[i] = parsed[i] ? hash_of(digests[i]) : 0;
    }
    // Counts repeats and other texts too, so the table neither grows nor changes shift_ during the
    // loop below.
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
        if (parsed[i]) {
            insert_digest(digests[i], hashes[i]);
        } else {
            insert_other(texts[i]);
        }
    }
}

bool DigestSet::contains(std::string_view text) const {
    Digest digest;
    if (!parse_digest(text, digest)) {
        return others_.contains(text);
    }
    // Before the first digest the table may have no slots, and find_slot needs some.
    return !digests_.empty() && slots_[find_slot(digest, hash_of(digest))] != 0;
}

void DigestSet::clear() {
    *this = DigestSet{};
}

bool DigestSet::operator==(const DigestSet& other) const {
    if (size() != other.size() || others_ != other.others_) {
        return false;
    }
    // Neither side holds a digest twice, so with equal sizes a one-way search is enough.
    for (const Digest& digest : digests_) {
        if (other.digests_.empty() || other.slots_[other.find_slot(digest, hash_of(digest))] == 0) {
            return false;
        }
    }
    return true;
}

}  // namespace glintridge
