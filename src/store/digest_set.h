#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "store/text_set.h"

namespace glintridge {

// The SHA-256 digests of saved files, handled as their text (64 lowercase hex digits) but kept
// as their 32 bytes: half the memory of the text, and no allocation per digest. A text of any
// other form (a hand-edited file) is kept as it is, in its place in the order, so a file that is
// read and written again comes out byte for byte the same.
class DigestSet {
  public:
    DigestSet() = default;
    DigestSet(std::initializer_list<std::string_view> texts);

    // True when `text` was not in the set yet.
    bool insert(std::string_view text);
    // Inserts many at once; the fast way to fill the set from a file.
    void insert_all(const std::vector<std::string_view>& texts);
    bool contains(std::string_view text) const;
    std::size_t size() const { return digests_.size() + others_.size(); }
    bool empty() const { return size() == 0; }
    void clear();

    // Calls `visit(text)` for every digest in insertion order; the view lasts for the call.
    template <typename Visit>
    void for_each(Visit&& visit) const;

    // Same texts, whatever the order of insertion.
    bool operator==(const DigestSet& other) const;

  private:
    using Digest = std::array<std::uint8_t, 32>;

    // A slot holds the digest's index plus one in its low 32 bits (0: empty) and the top 32 bits
    // of the digest's hash in its high ones; a digest starts at the hash's top bits, so the table
    // grows without looking at the digests.
    static std::uint64_t hash_of(const Digest& digest);
    std::size_t find_slot(const Digest& digest, std::uint64_t hash) const;
    // Room in the table for `count` more digests.
    void make_room(std::size_t count);
    bool insert_digest(const Digest& digest, std::uint64_t hash);
    bool insert_other(std::string_view text);
    void grow_table(std::size_t capacity);
    static void write_hex(const Digest& digest, char* text);

    std::vector<Digest> digests_;        // in insertion order
    std::vector<std::uint64_t> slots_;   // a power of two in size, at most half full
    TextSet others_;                     // texts that are not a digest's form
    std::vector<std::size_t> others_at_;  // for each of others_: how many digests came before it
    unsigned shift_ = 64;  // 64 minus log2 of the table's size
};

template <typename Visit>
void DigestSet::for_each(Visit&& visit) const {
    std::size_t other = 0;
    auto other_it = others_.begin();
    const auto others_before = [&](std::size_t index) {
        while (other < others_at_.size() && others_at_[other] == index) {
            visit(*other_it);
            ++other_it;
            ++other;
        }
    };
    for (std::size_t i = 0; i < digests_.size(); ++i) {
        others_before(i);
        char text[64];
        write_hex(digests_[i], text);
        visit(std::string_view(text, sizeof text));
    }
    others_before(digests_.size());
}

}  // namespace glintridge
