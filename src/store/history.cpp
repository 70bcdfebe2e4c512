/*
 * Reads, writes and merges the download history as JSON. Reading fills the sets and records
 * through JsonReader's callbacks; HistoryWriter turns them back into text, either whole in memory
 * or piece by piece into an atomic file. file_mark ties a copy in memory to the file it was read
 * from or written to. save compares that mark with the file on disk, merges the file's contents if
 * they differ, and then overwrites it. save and reset ask for the same lock file before they
 * write.
 */
#include "store/history.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>
#include <utility>

#include "store/json_reader.h"
#include "support/data_folder.h"
#include "support/file_lock.h"
#include "support/files.h"
#include "support/platform.h"
#include "support/utf8.h"

namespace glintridge {

namespace fs = std::filesystem;

namespace {

// A name's position is the index that read_history switches on, so names and cases have to be
// changed together.
constexpr std::array<std::string_view, 5> kHistoryKeys = {
    "image_ids", "file_hashes", "records", "total_downloaded", "total_duplicates_blocked"};
// Tied in the same way to the cases of read_record, where the last name, "folder", is the default
// case.
constexpr std::array<std::string_view, 6> kRecordKeys = {"keyword",    "date",       "count",
                                                         "size_bytes", "api_source", "folder"};

// A JSON array of strings into `set` (or only checked, without a set). The strings go in a few
// hundred at a time, so the set can look up their slots together: the memory loads of one batch
// overlap instead of each waiting for the last.
template <typename Set>
bool read_string_array(JsonReader& in, Set* set) {
    constexpr std::size_t kBatch = 256;
    std::string bytes;
    std::vector<std::size_t> ends;
    std::vector<std::string_view> batch;
    // Offsets are collected instead of views because `bytes` may move as it grows; the views are
    // made once the batch is complete. For "ab" and "c", `bytes` is "abc", `ends` is 2 and 3, and
    // the views cover 0 to 2 and 2 to 3.
    const auto insert_batch = [&] {
        batch.clear();
        std::size_t start = 0;
        for (const std::size_t end : ends) {
            batch.emplace_back(bytes.data() + start, end - start);
            start = end;
        }
        set->insert_all(batch);
        bytes.clear();
        ends.clear();
    };
    const bool ok = in.array([&] {
        std::string_view text;
        if (!in.string(text)) {
            return false;
        }
        if (set != nullptr) {
            bytes.append(text);
            ends.push_back(bytes.size());
            if (ends.size() == kBatch) {
                insert_batch();
            }
        }
        return true;
    });
    // Inserts the last, partly filled batch. After a failure the set may still hold earlier
    // batches, so the caller has to discard it, as both history_from functions do.
    if (ok && !ends.empty()) {
        insert_batch();
    }
    return ok;
}

bool read_record(JsonReader& in, DownloadRecord& r) {
    return in.record(kRecordKeys, [&](std::size_t i) {
        std::uint64_t number = 0;
        switch (i) {
            case 0:
                return in.text(r.keyword);
            case 1:
                return in.text(r.date);
            case 2:
                // The limit is checked by the reader, so the cast below cannot lose bits.
                if (!in.unsigned_integer(number, std::numeric_limits<std::uint32_t>::max())) {
                    return false;
                }
                r.count = static_cast<std::uint32_t>(number);
                return true;
            case 3:
                return in.unsigned_integer(r.size_bytes, UINT64_MAX);
            case 4:
                return in.text(r.api_source);
            default:
                return in.text(r.folder);
        }
    });
}

// Fills `out` from the reader. Any syntax error, wrong type, out-of-range number, missing or
// repeated key or trailing text fails the whole history.
bool read_history(JsonReader& in, DownloadHistory& out, DownloadHistory::Parts parts) {
    // Without the index both arrays are still parsed, so an error in them fails the history all
    // the same.
    const bool keep_index = parts == DownloadHistory::Parts::Whole;
    in.limit_strings(kMaxHistoryString);
    in.byte_order_mark();
    const bool ok = in.record(kHistoryKeys, [&](std::size_t i) {
        switch (i) {
            case 0:
                return read_string_array(in, keep_index ? &out.image_ids : nullptr);
            case 1:
                return read_string_array(in, keep_index ? &out.file_hashes : nullptr);
            case 2:
                return in.array([&] {
                    DownloadRecord r;
                    if (!read_record(in, r)) {
                        return false;
                    }
                    out.records.push_back(std::move(r));
                    return true;
                });
            case 3:
                return in.unsigned_integer(out.total_downloaded, UINT64_MAX);
            default:
                return in.unsigned_integer(out.total_duplicates_blocked, UINT64_MAX);
        }
    });
    return ok && in.at_end();
}

// The pretty form, built in `text`. With a file to write to, the text is handed on whenever it
// passes a piece's size, so a history of any size needs only a piece of memory to save.
class HistoryWriter {
  public:
    explicit HistoryWriter(AtomicFileWriter* file) : file_(file) {}

    // Meant for one call per writer: without a file, text_ keeps what was built. The result turns
    // false once a piece could not be written and stays true when building in memory.
    bool write(const DownloadHistory& h) {
        constexpr std::string_view in = "  ";
        text_ += "{\n";
        member(in, "image_ids");
        string_array(h.image_ids);
        text_ += ",\n";
        member(in, "file_hashes");
        string_array(h.file_hashes);
        text_ += ",\n";
        member(in, "records");
        if (h.records.empty()) {
            text_ += "[]";
        } else {
            text_ += "[\n";
            for (std::size_t i = 0; i < h.records.size(); ++i) {
                if (i > 0) {
                    text_ += ",\n";
                }
                record(h.records[i]);
                hand_on();
            }
            text_ += "\n  ]";
        }
        text_ += ",\n";
        member(in, "total_downloaded");
        text_ += std::to_string(h.total_downloaded);
        text_ += ",\n";
        member(in, "total_duplicates_blocked");
        text_ += std::to_string(h.total_duplicates_blocked);
        text_ += "\n}";
        // Writes what is left below a piece's size; a short history goes out in this one write.
        if (file_ != nullptr) {
            ok_ = ok_ && file_->write(text_);
            text_.clear();
        }
        return ok_;
    }

    std::string& text() { return text_; }

  private:
    static constexpr std::size_t kPiece = std::size_t{1} << 20;

    void hand_on() {
        if (file_ != nullptr && text_.size() >= kPiece) {
            // ok_ is tested first, so nothing more is written after a failed piece. The text is
            // cleared even then, which keeps memory bounded.
            ok_ = ok_ && file_->write(text_);
            text_.clear();
        }
    }

    template <typename Set>
    void string_array(const Set& items) {
        if (items.empty()) {
            text_ += "[]";
            return;
        }
        text_ += "[\n";
        bool first = true;
        const auto item = [&](std::string_view value) {
            // A flag is needed because hand_on may just have emptied text_, so its contents cannot
            // tell whether an item came before.
            if (!first) {
                text_ += ",\n";
            }
            first = false;
            text_ += "    ";
            append_json_string(text_, value);
            hand_on();
        };
        // DigestSet builds its texts one at a time during for_each and has no iterators to loop
        // over.
        if constexpr (std::is_same_v<Set, DigestSet>) {
            items.for_each(item);
        } else {
            for (const auto value : items) {
                item(value);
            }
        }
        text_ += "\n  ]";
    }

    // The key is written without escaping, so it has to be a plain literal such as those used
    // here.
    void member(std::string_view indent, std::string_view key) {
        text_ += indent;
        text_ += '"';
        text_ += key;
        text_ += "\": ";
    }

    void record(const DownloadRecord& r) {
        constexpr std::string_view in = "      ";
        text_ += "    {\n";
        member(in, "keyword");
        append_json_string(text_, r.keyword);
        text_ += ",\n";
        member(in, "date");
        append_json_string(text_, r.date);
        text_ += ",\n";
        member(in, "count");
        text_ += std::to_string(r.count);
        text_ += ",\n";
        member(in, "size_bytes");
        text_ += std::to_string(r.size_bytes);
        text_ += ",\n";
        member(in, "api_source");
        append_json_string(text_, r.api_source);
        text_ += ",\n";
        member(in, "folder");
        append_json_string(text_, r.folder);
        text_ += "\n    }";
    }

    AtomicFileWriter* file_;
    std::string text_;
    bool ok_ = true;
};

}  // namespace

// "src" and "42" give "src:42". mark_saved stores this form and has_image looks it up, so changing
// it would leave the ids in existing files unmatched.
std::string image_key(std::string_view source_id, std::string_view image_id) {
    std::string key;
    key.reserve(source_id.size() + 1 + image_id.size());
    key += source_id;
    key += ':';
    key += image_id;
    return key;
}

std::string history_to_json(const DownloadHistory& h) {
    HistoryWriter writer(nullptr);
    writer.write(h);
    return std::move(writer.text());
}

std::optional<DownloadHistory> history_from_json(std::string_view text,
                                                 DownloadHistory::Parts parts) {
    DownloadHistory history;
    JsonReader in(text);
    if (!read_history(in, history, parts)) {
        return std::nullopt;
    }
    return history;
}

std::optional<DownloadHistory> history_from_stream(std::istream& in,
                                                   DownloadHistory::Parts parts,
                                                   std::size_t piece) {
    DownloadHistory history;
    JsonReader reader(in, piece);
    if (!read_history(reader, history, parts)) {
        return std::nullopt;
    }
    return history;
}

namespace {

// The size and time of the file at `path`, if there is one.
std::optional<std::pair<std::uintmax_t, fs::file_time_type>> file_stamp(const fs::path& path) {
    // Two codes, because a successful second call would clear the error of the first.
    std::error_code size_error;
    std::error_code time_error;
    const std::uintmax_t size = fs::file_size(path, size_error);
    const fs::file_time_type time = fs::last_write_time(path, time_error);
    if (size_error || time_error) {
        return std::nullopt;
    }
    return std::pair{size, time};
}

fs::path lock_path(const fs::path& path) {
    fs::path lock = path;
    // Appends to the whole name: history.json becomes history.json.lock.
    lock += ".lock";
    return lock;
}

}  // namespace

fs::path DownloadHistory::history_path(const fs::path& data_folder) {
    return app_file_path(data_folder, "history.json");
}

DownloadHistory DownloadHistory::load(const fs::path& path, Parts parts) {
    return std::move(load_reporting(path, parts).history);
}

// The caller tells the outcomes apart by the result: a missing or unreadable file gives an empty
// history without a mark, broken text goes through set_aside, and a file that was read and stamped
// carries file_mark.
LoadedHistory DownloadHistory::load_reporting(const fs::path& path, Parts parts) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        return {};
    }
    // Taken before the file is read: should it be replaced meanwhile, the next save finds the
    // time changed and merges once more, which takes nothing twice.
    const auto stamp = file_stamp(path);
    std::optional<DownloadHistory> history;
    {
        // Read piece by piece: the file can run to a hundred megabytes, and its text is not
        // needed once its values are in the sets.
        std::ifstream file(path, std::ios::binary);
        if (!file) {
            return {};
        }
        history = history_from_stream(file, parts);
        // A read error does not show that the contents are broken, so the file is left where it
        // is.
        if (!history && file.bad()) {
            return {};
        }
    }
    // The block above has closed the stream by now; Windows can refuse to move a file that is
    // still open.
    if (!history) {
        return {{}, set_aside(path)};
    }
    if (stamp) {
        // The counts go with the stamp so that merge_from can later tell what was added after this
        // point.
        history->file_mark = FileMark{stamp->first, stamp->second, history->records.size(),
                                      history->total_downloaded, history->total_duplicates_blocked};
    }
    return {std::move(*history), std::nullopt};
}

void DownloadHistory::note_file(const fs::path& path) {
    if (const auto stamp = file_stamp(path)) {
        file_mark = FileMark{stamp->first, stamp->second, records.size(), total_downloaded,
                             total_duplicates_blocked};
    } else {
        // Without a mark, the next save that finds a file reads it before writing.
        file_mark.reset();
    }
}

WriteResult DownloadHistory::overwrite(const fs::path& path) {
    AtomicFileWriter file(path);
    // commit is reached only if the pieces were written, and the mark changes only after commit. A
    // failed save therefore keeps the old mark for the next comparison.
    if (HistoryWriter(&file).write(*this) && file.commit()) {
        note_file(path);
        return WriteResult{true, {}};
    }
    return WriteResult{false, file.error()};
}

WriteResult DownloadHistory::save(const fs::path& path, std::optional<SetAside>* set_aside) {
    // Without a lock file (a folder that allows no new file) the save goes ahead all the same.
    const auto turn = FileLock::take(lock_path(path), FileLock::Wait::Yes);
    const auto stamp = file_stamp(path);
    // A different size or time means the file was written since this copy last saw it. A matching
    // stamp spares reading a large file again.
    if (stamp && (!file_mark || file_mark->size != stamp->first || file_mark->time != stamp->second)) {
        LoadedHistory on_disk = load_reporting(path);
        if (on_disk.set_aside && set_aside != nullptr) {
            *set_aside = on_disk.set_aside;
        }
        // Only a file that was read is merged: one set aside or gone leaves this copy whole.
        if (on_disk.history.file_mark) {
            merge_from(std::move(on_disk.history));
        }
    }
    return overwrite(path);
}

// Takes the disk's contents and adds what this copy gained since its mark. If the mark says 10
// records and a total of 100, this copy has 12 and 130, and the disk 11 and 115, the result is 11
// + 2 = 13 records and 115 + 30 = 145.
void DownloadHistory::merge_from(DownloadHistory&& disk) {
    const std::size_t known = file_mark ? std::min(file_mark->records, records.size()) : 0;
    const std::uint64_t known_downloaded = file_mark ? file_mark->total_downloaded : 0;
    const std::uint64_t known_blocked = file_mark ? file_mark->total_duplicates_blocked : 0;
    // The sets ignore what they already hold, so ids and digests need no count of what was known.
    for (const std::string_view id : disk.image_ids) {
        image_ids.insert(id);
    }
    disk.file_hashes.for_each([&](std::string_view digest) { file_hashes.insert(digest); });
    // The first `known` records are left out because the disk's list stands for them; the newer
    // ones follow it in order.
    disk.records.insert(disk.records.end(),
                        std::make_move_iterator(records.begin() + static_cast<std::ptrdiff_t>(known)),
                        std::make_move_iterator(records.end()));
    records = std::move(disk.records);
    const auto added = [](std::uint64_t now, std::uint64_t known_then) {
        // The min keeps the unsigned subtraction from wrapping: 3 now against 5 known adds 0.
        return now - std::min(now, known_then);
    };
    total_downloaded = disk.total_downloaded + added(total_downloaded, known_downloaded);
    total_duplicates_blocked =
        disk.total_duplicates_blocked + added(total_duplicates_blocked, known_blocked);
    // What was read now is what this copy builds on, should the write fail.
    file_mark = disk.file_mark;
}

bool DownloadHistory::has_image(std::string_view source_id, std::string_view image_id) const {
    // The empty test saves building a key for nothing.
    return !image_ids.empty() && image_ids.contains(image_key(source_id, image_id));
}

bool DownloadHistory::has_file_hash(std::string_view digest) const {
    return file_hashes.contains(digest);
}

void DownloadHistory::mark_saved(std::string_view source_id, std::string_view image_id,
                                 std::string_view digest) {
    // The 1 is the colon. A key that is too long is left out, not cut, since a cut one could equal
    // another image's; the digest and the total are still updated.
    if (source_id.size() + 1 + image_id.size() <= kMaxHistoryText) {
        image_ids.insert(image_key(source_id, image_id));
    }
    file_hashes.insert(digest);
    ++total_downloaded;
}

void DownloadHistory::add_record(DownloadRecord record) {
    for (std::string* text : {&record.keyword, &record.date, &record.api_source, &record.folder}) {
        if (text->size() > kMaxHistoryText) {
            // Cuts at or before the limit where a character starts, because half a UTF-8 character
            // would leave invalid text. A three-byte character across the limit goes entirely.
            text->resize(floor_char_boundary(*text, kMaxHistoryText));
        }
    }
    records.push_back(std::move(record));
}

void DownloadHistory::reset(const fs::path& path) {
    *this = DownloadHistory{};
    // Unlike save, nothing is merged here: whatever the file holds is replaced by the empty
    // history, and overwrite then sets a new mark.
    const auto turn = FileLock::take(lock_path(path), FileLock::Wait::Yes);
    overwrite(path);
}

// file_mark is left out, so a history read back equals the one that was written.
bool DownloadHistory::operator==(const DownloadHistory& other) const {
    return image_ids == other.image_ids && file_hashes == other.file_hashes &&
           records == other.records && total_downloaded == other.total_downloaded &&
           total_duplicates_blocked == other.total_duplicates_blocked;
}

}  // namespace glintridge
