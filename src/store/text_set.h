#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace glintridge {

// A grow-only set of texts, built for an index of millions of short keys: the texts sit one
// after another in one buffer and an open-addressing table of 8-byte slots points into it.
// Loading, copying and freeing cost a few large blocks instead of a node per entry, and a text
// costs its bytes, a 4-byte length and about two slots. Iteration follows insertion order.
class TextSet {
  public:
    class const_iterator {
      public:
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using iterator_category = std::forward_iterator_tag;
        using pointer = void;
        using reference = std::string_view;

        const_iterator() = default;
        std::string_view operator*() const;
        const_iterator& operator++();
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const const_iterator&) const = default;

      private:
        friend class TextSet;
        explicit const_iterator(const char* at) : at_(at) {}
        const char* at_ = nullptr;
    };

    TextSet() = default;
    TextSet(std::initializer_list<std::string_view> texts);

    // True when `text` was not in the set yet.
    bool insert(std::string_view text);
    // Inserts many at once; the fast way to fill the set from a file.
    void insert_all(const std::vector<std::string_view>& texts);
    bool contains(std::string_view text) const;
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void clear();

    const_iterator begin() const { return const_iterator(texts_.data()); }
    const_iterator end() const { return const_iterator(texts_.data() + texts_.size()); }

    // Same texts, whatever the order of insertion.
    bool operator==(const TextSet& other) const;

  private:
    // A slot holds the text's offset in texts_ plus one in its low 40 bits (0: empty) and the
    // top 24 bits of the text's hash, which settle almost every probe without touching texts_.
    static constexpr unsigned kOffsetBits = 40;
    static constexpr std::uint64_t kOffsetMask = (std::uint64_t{1} << kOffsetBits) - 1;

    // The slot holding `text`, or the empty slot where it would go.
    std::size_t find_slot(std::string_view text, std::uint64_t hash) const;
    void grow_table(std::size_t capacity);
    // Room in the table for `count` more texts.
    void make_room(std::size_t count);
    bool insert_hashed(std::string_view text, std::uint64_t hash);

    std::string texts_;               // each text as a 4-byte length followed by its bytes
    std::vector<std::uint64_t> slots_;  // a power of two in size, at most half full
    std::size_t size_ = 0;
    unsigned shift_ = 64;  // 64 minus log2 of the table's size: a text starts at hash >> shift_
};

}  // namespace glintridge
