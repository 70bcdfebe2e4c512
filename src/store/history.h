#pragma once

#include <cstdint>
#include <filesystem>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/digest_set.h"
#include "store/set_aside.h"
#include "store/text_set.h"
#include "support/files.h"

namespace glintridge {

// The longest text the history keeps: image keys, keywords, folders (a Windows path of 32,767
// UTF-16 units fits). A longer image key is not kept in the index (the digest still catches the
// image again); longer record texts are cut on a character boundary. Written out, such a text
// takes at most six times as many bytes (\u00XX for each control character), and the reader
// refuses any string longer than that before reading it whole.
inline constexpr std::size_t kMaxHistoryText = std::size_t{128} << 10;
inline constexpr std::size_t kMaxHistoryString = 6 * kMaxHistoryText;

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

struct LoadedHistory;

// history.json: the duplicate index (image keys and SHA-256 digests of every saved file), one
// record per keyword per run, and two running totals. A plain value; the window and the worker
// each keep their own copy and meet only through the file.
struct DownloadHistory {
    TextSet image_ids;      // "{source}:{id}"
    DigestSet file_hashes;  // 64 lowercase hex digits
    std::vector<DownloadRecord> records;
    std::uint64_t total_downloaded = 0;
    std::uint64_t total_duplicates_blocked = 0;

    // history.json in the data folder.
    static std::filesystem::path history_path(const std::filesystem::path& data_folder);

    // Never fails: a missing, unreadable or malformed file gives the empty history. A file that
    // exists but is not a valid history is first moved aside to "<name>.invalid", so the next
    // save does not destroy what may still be recovered by hand.
    // Without the index, the two sets are read and checked but not kept: a copy for showing the
    // records and totals costs a few kilobytes instead of the index's many megabytes.
    enum class Parts { Whole, WithoutIndex };
    static DownloadHistory load(const std::filesystem::path& path, Parts parts = Parts::Whole);
    // The same, telling whether the file was set aside.
    static LoadedHistory load_reporting(const std::filesystem::path& path,
                                        Parts parts = Parts::Whole);

    // Replaces the file atomically (temporary file and rename), writing it piece by piece so a
    // large index never exists twice in memory. On failure the result says why.
    // When the file changed since this copy last read or wrote it (another run, another
    // program sharing the folder), what it holds is merged in first: the ids and digests of
    // both, its records followed by those this copy added since, and its totals plus what this
    // copy counted since. This copy then holds what was written. Saves of one file take turns
    // (a lock file beside it), so two never merge with the same old file. A file found
    // unreadable on the way is set aside and reported in `set_aside`.
    WriteResult save(const std::filesystem::path& path,
                     std::optional<SetAside>* set_aside = nullptr);

    bool has_image(std::string_view source_id, std::string_view image_id) const;
    bool has_file_hash(std::string_view digest) const;
    void mark_saved(std::string_view source_id, std::string_view image_id, std::string_view digest);
    void count_blocked_duplicate() { ++total_duplicates_blocked; }
    void add_record(DownloadRecord record);

    // Replaces the file with exactly this history, merging nothing (the atomic write of save).
    WriteResult overwrite(const std::filesystem::path& path);

    // Empties everything and writes the file so, merging nothing.
    void reset(const std::filesystem::path& path);

    // The five values; what a copy knows of its file is not compared.
    bool operator==(const DownloadHistory& other) const;

    // What this copy last read from its file or wrote to it: the file's size and time, and how
    // many records and how much of each total came from it. Nothing while it has met no file.
    struct FileMark {
        std::uintmax_t size = 0;
        std::filesystem::file_time_type time;
        std::size_t records = 0;
        std::uint64_t total_downloaded = 0;
        std::uint64_t total_duplicates_blocked = 0;
    };
    std::optional<FileMark> file_mark;

  private:
    void note_file(const std::filesystem::path& path);
    void merge_from(DownloadHistory&& disk);
};

struct LoadedHistory {
    DownloadHistory history;
    std::optional<SetAside> set_aside;  // the file was unreadable and kept aside

    bool operator==(const LoadedHistory&) const = default;
};

// The image key of an image: service identifier, a colon, the service's image id.
std::string image_key(std::string_view source_id, std::string_view image_id);

// The exact bytes save writes, and the strict reader behind load.
std::string history_to_json(const DownloadHistory& history);
std::optional<DownloadHistory> history_from_json(
    std::string_view text, DownloadHistory::Parts parts = DownloadHistory::Parts::Whole);
// The same reader over a stream taken `piece` bytes at a time, as load reads the file.
std::optional<DownloadHistory> history_from_stream(
    std::istream& in, DownloadHistory::Parts parts = DownloadHistory::Parts::Whole,
    std::size_t piece = std::size_t{1} << 20);

}  // namespace glintridge
