#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/files.h"

namespace glintridge {

// One keyword of one run that saved at least one image.
struct DownloadRecord {
    std::string keyword;
    std::string date;  // local time at the end of the run, "%Y-%m-%d %H:%M"
    std::uint32_t count = 0;
    std::uint64_t size_bytes = 0;
    std::string api_source;  // "전체" or "일부"
    std::string folder;

    bool operator==(const DownloadRecord&) const = default;
};

// A grow-only set of texts, built for an index of millions of short keys: the texts sit one
// after another in one buffer and an open-addressing table points into it. Loading, copying and
// freeing cost a few large blocks instead of a node per entry. Iteration follows insertion order.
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
    // Inserts many at once, sizing the set once; the fast way to fill it from a file.
    void insert_all(const std::vector<std::string_view>& texts);
    bool contains(std::string_view text) const;
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // Room for `count` more texts of `bytes` bytes in all.
    void reserve(std::size_t count, std::size_t bytes);
    void clear();

    const_iterator begin() const { return const_iterator(texts_.data()); }
    const_iterator end() const { return const_iterator(texts_.data() + texts_.size()); }

    // Same texts, whatever the order of insertion.
    bool operator==(const TextSet& other) const;

  private:
    struct Slot {
        std::uint64_t hash = 0;
        std::uint64_t offset = 0;  // of the text's length prefix in texts_, plus one; 0: empty
    };

    // The slot holding `text`, or the empty slot where it would go.
    std::size_t find_slot(std::string_view text, std::uint64_t hash) const;
    bool insert_hashed(std::string_view text, std::uint64_t hash);
    void grow_table(std::size_t capacity);

    std::string texts_;        // each text as a 4-byte length followed by its bytes
    std::vector<Slot> slots_;  // a power of two in size, at most half full
    std::size_t size_ = 0;
};

// history.json: the duplicate index (image keys and SHA-256 digests of every saved file), one
// record per keyword per run, and two running totals. A plain value; the window and the worker
// each keep their own copy and meet only through the file.
struct DownloadHistory {
    TextSet image_ids;    // "{source}:{id}"
    TextSet file_hashes;  // 64 lowercase hex digits
    std::vector<DownloadRecord> records;
    std::uint64_t total_downloaded = 0;
    std::uint64_t total_duplicates_blocked = 0;

    // history.json beside the executable, looked up afresh on every call.
    static std::filesystem::path history_path();

    // Never fails: a missing, unreadable or malformed file gives the empty history. A file that
    // exists but is not a valid history is first moved aside to "<name>.invalid", so the next
    // save does not destroy what may still be recovered by hand.
    static DownloadHistory load();
    static DownloadHistory load(const std::filesystem::path& path);

    // Replaces the file atomically (temporary file and rename). The no-argument form ignores
    // failures; the path form reports them for callers that care.
    void save() const;
    WriteResult save(const std::filesystem::path& path) const;

    bool has_image(std::string_view source_id, std::string_view image_id) const;
    bool has_file_hash(std::string_view digest) const;
    void mark_saved(std::string_view source_id, std::string_view image_id, std::string_view digest);
    void count_blocked_duplicate() { ++total_duplicates_blocked; }
    void add_record(DownloadRecord record) { records.push_back(std::move(record)); }

    // Empties everything and saves.
    void reset();
    void reset(const std::filesystem::path& path);

    bool operator==(const DownloadHistory&) const = default;
};

// The image key of an image: service identifier, a colon, the service's image id.
std::string image_key(std::string_view source_id, std::string_view image_id);

// The exact bytes save writes, and the strict streaming reader behind load.
std::string history_to_json(const DownloadHistory& history);
std::optional<DownloadHistory> history_from_json(std::string_view text);

}  // namespace glintridge
