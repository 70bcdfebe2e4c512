#include "history.h"

#include <array>
#include <limits>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "config.h"
#include "support/files.h"

namespace glintridge {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 5> kHistoryKeys = {
    "image_ids", "file_hashes", "records", "total_downloaded", "total_duplicates_blocked"};
constexpr std::array<std::string_view, 6> kRecordKeys = {"keyword",    "date",       "count",
                                                         "size_bytes", "api_source", "folder"};

// What the next JSON value fills. The history's and the record's fields keep their file order,
// so a field index maps straight onto a slot.
enum class Slot {
    HistoryValue,
    ImageIds,
    FileHashes,
    Records,
    TotalDownloaded,
    TotalBlocked,
    IdItem,
    HashItem,
    RecordValue,
    Keyword,
    Date,
    Count,
    SizeBytes,
    ApiSource,
    Folder,
    Unknown,  // the value of a key the format does not name: skipped
    Invalid,  // no value may stand here
};

Slot history_slot(std::size_t field) {
    return static_cast<Slot>(static_cast<int>(Slot::ImageIds) + static_cast<int>(field));
}
Slot record_slot(std::size_t field) {
    return static_cast<Slot>(static_cast<int>(Slot::Keyword) + static_cast<int>(field));
}

enum class Frame { Root, HistoryObject, HistoryList, Ids, Hashes, Records, RecordObject, RecordList };

struct Context {
    explicit Context(Frame f) : frame(f) {}

    Frame frame;
    std::size_t position = 0;      // lists: values seen so far
    unsigned seen = 0;             // objects: bit per known key
    Slot pending = Slot::Unknown;  // objects: slot of the value after the last key
    std::vector<std::string> unknown_keys;
};

// Streaming reader: fills the history while the parser walks the text, so a large index never
// exists as a JSON tree. Any deviation from the shape makes a handler return false, which stops
// the parse.
class HistoryReader {
public:
    using json = nlohmann::json;

    explicit HistoryReader(DownloadHistory& out) : out_(out) { stack_.emplace_back(Frame::Root); }

    bool null() { return scalar(); }
    bool boolean(bool) { return scalar(); }
    bool number_integer(json::number_integer_t) { return scalar(); }
    bool number_float(json::number_float_t, const json::string_t&) { return scalar(); }
    bool binary(json::binary_t&) { return scalar(); }

    bool number_unsigned(json::number_unsigned_t value) {
        if (skip_depth_ > 0) {
            return true;
        }
        switch (next_slot()) {
            case Slot::TotalDownloaded:
                out_.total_downloaded = value;
                return true;
            case Slot::TotalBlocked:
                out_.total_duplicates_blocked = value;
                return true;
            case Slot::SizeBytes:
                record_.size_bytes = value;
                return true;
            case Slot::Count:
                if (value > std::numeric_limits<std::uint32_t>::max()) {
                    return false;
                }
                record_.count = static_cast<std::uint32_t>(value);
                return true;
            case Slot::Unknown:
                return true;
            default:
                return false;
        }
    }

    bool string(json::string_t& value) {
        if (skip_depth_ > 0) {
            return true;
        }
        switch (next_slot()) {
            case Slot::IdItem:
                out_.image_ids.insert(std::move(value));
                return true;
            case Slot::HashItem:
                out_.file_hashes.insert(std::move(value));
                return true;
            case Slot::Keyword:
                record_.keyword = std::move(value);
                return true;
            case Slot::Date:
                record_.date = std::move(value);
                return true;
            case Slot::ApiSource:
                record_.api_source = std::move(value);
                return true;
            case Slot::Folder:
                record_.folder = std::move(value);
                return true;
            case Slot::Unknown:
                return true;
            default:
                return false;
        }
    }

    bool start_object(std::size_t) {
        if (skip_depth_ > 0) {
            ++skip_depth_;
            return true;
        }
        switch (next_slot()) {
            case Slot::HistoryValue:
                stack_.emplace_back(Frame::HistoryObject);
                return true;
            case Slot::RecordValue:
                record_ = DownloadRecord{};
                stack_.emplace_back(Frame::RecordObject);
                return true;
            case Slot::Unknown:
                skip_depth_ = 1;
                return true;
            default:
                return false;
        }
    }

    bool start_array(std::size_t) {
        if (skip_depth_ > 0) {
            ++skip_depth_;
            return true;
        }
        switch (next_slot()) {
            case Slot::HistoryValue:
                stack_.emplace_back(Frame::HistoryList);
                return true;
            case Slot::ImageIds:
                stack_.emplace_back(Frame::Ids);
                return true;
            case Slot::FileHashes:
                stack_.emplace_back(Frame::Hashes);
                return true;
            case Slot::Records:
                stack_.emplace_back(Frame::Records);
                return true;
            case Slot::RecordValue:
                record_ = DownloadRecord{};
                stack_.emplace_back(Frame::RecordList);
                return true;
            case Slot::Unknown:
                skip_depth_ = 1;
                return true;
            default:
                return false;
        }
    }

    bool key(json::string_t& name) {
        if (skip_depth_ > 0) {
            return true;
        }
        Context& top = stack_.back();
        if (top.frame == Frame::HistoryObject) {
            return take_key(top, name, kHistoryKeys, history_slot);
        }
        if (top.frame == Frame::RecordObject) {
            return take_key(top, name, kRecordKeys, record_slot);
        }
        return false;
    }

    bool end_object() {
        if (skip_depth_ > 0) {
            --skip_depth_;
            return true;
        }
        const Context& top = stack_.back();
        if (top.frame == Frame::HistoryObject) {
            return finish(top.seen == (1u << kHistoryKeys.size()) - 1);
        }
        if (top.frame == Frame::RecordObject) {
            return finish_record(top.seen == (1u << kRecordKeys.size()) - 1);
        }
        return false;
    }

    bool end_array() {
        if (skip_depth_ > 0) {
            --skip_depth_;
            return true;
        }
        const Context& top = stack_.back();
        switch (top.frame) {
            case Frame::HistoryList:
                return finish(top.position == kHistoryKeys.size());
            case Frame::RecordList:
                return finish_record(top.position == kRecordKeys.size());
            case Frame::Ids:
            case Frame::Hashes:
            case Frame::Records:
                return finish(true);
            default:
                return false;
        }
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

    bool complete() const { return complete_; }

private:
    // A value that no known field accepts: fine only as the value of an unknown key.
    bool scalar() { return skip_depth_ > 0 || next_slot() == Slot::Unknown; }

    // The slot of the value that is arriving; for lists this also advances the position.
    Slot next_slot() {
        Context& top = stack_.back();
        switch (top.frame) {
            case Frame::Root:
                return top.position++ == 0 ? Slot::HistoryValue : Slot::Invalid;
            case Frame::HistoryObject:
            case Frame::RecordObject:
                return std::exchange(top.pending, Slot::Unknown);
            case Frame::HistoryList:
                return top.position < kHistoryKeys.size() ? history_slot(top.position++)
                                                          : Slot::Invalid;
            case Frame::RecordList:
                return top.position < kRecordKeys.size() ? record_slot(top.position++)
                                                         : Slot::Invalid;
            case Frame::Ids:
                return Slot::IdItem;
            case Frame::Hashes:
                return Slot::HashItem;
            case Frame::Records:
                return Slot::RecordValue;
        }
        return Slot::Invalid;
    }

    template <std::size_t N>
    bool take_key(Context& top, std::string& name, const std::array<std::string_view, N>& keys,
                  Slot (*slot_of)(std::size_t)) {
        for (std::size_t i = 0; i < N; ++i) {
            if (name == keys[i]) {
                if (top.seen & (1u << i)) {
                    return false;
                }
                top.seen |= 1u << i;
                top.pending = slot_of(i);
                return true;
            }
        }
        for (const auto& known : top.unknown_keys) {
            if (known == name) {
                return false;
            }
        }
        top.unknown_keys.push_back(std::move(name));
        top.pending = Slot::Unknown;
        return true;
    }

    bool finish(bool whole) {
        if (!whole) {
            return false;
        }
        stack_.pop_back();
        if (stack_.back().frame == Frame::Root) {
            complete_ = true;
        }
        return true;
    }

    bool finish_record(bool whole) {
        if (!whole) {
            return false;
        }
        out_.records.push_back(std::move(record_));
        stack_.pop_back();
        return true;
    }

    DownloadHistory& out_;
    std::vector<Context> stack_;
    DownloadRecord record_;
    std::size_t skip_depth_ = 0;  // nesting inside the value of an unknown key
    bool complete_ = false;
};

// Appends `text` as a JSON string: only the quotation mark, the backslash and control
// characters are escaped, so Hangul stays readable. Bytes that are not UTF-8 become U+FFFD:
// one stray byte must not make the whole file unreadable at the next load.
void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            std::size_t len = 1;
            while (len < 4 && i + len < text.size() &&
                   (static_cast<unsigned char>(text[i + len]) & 0xC0) == 0x80) {
                ++len;
            }
            for (; len > 0; --len) {
                if (is_valid_utf8(text.substr(i, len))) {
                    break;
                }
            }
            if (len == 0) {
                out += "\xEF\xBF\xBD";
                ++i;
            } else {
                out.append(text.substr(i, len));
                i += len;
            }
            continue;
        }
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
                    out += static_cast<char>(c);
                }
        }
        ++i;
    }
    out += '"';
}

void append_string_array(std::string& out, const TextSet& items, std::string_view indent) {
    if (items.empty()) {
        out += "[]";
        return;
    }
    out += "[\n";
    bool first = true;
    for (const auto& item : items) {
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

void append_member(std::string& out, std::string_view indent, std::string_view key) {
    out += indent;
    out += '"';
    out += key;
    out += "\": ";
}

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

std::size_t estimated_size(const DownloadHistory& h) {
    std::size_t size = 256 + h.records.size() * 256;
    for (const auto& id : h.image_ids) {
        size += id.size() + 8;
    }
    return size + h.file_hashes.size() * 72;
}

}  // namespace

std::string image_key(std::string_view source_id, std::string_view image_id) {
    std::string key;
    key.reserve(source_id.size() + 1 + image_id.size());
    key += source_id;
    key += ':';
    key += image_id;
    return key;
}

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
    HistoryReader reader(history);
    try {
        const bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &reader,
                                                  nlohmann::json::input_format_t::json, true);
        if (!ok || !reader.complete()) {
            return std::nullopt;
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return history;
}

fs::path DownloadHistory::history_path() { return app_file_path("history.json"); }

DownloadHistory DownloadHistory::load() { return load(history_path()); }

DownloadHistory DownloadHistory::load(const fs::path& path) {
    const auto bytes = read_whole_file(path);
    if (!bytes) {
        return {};
    }
    auto history = history_from_json(*bytes);
    if (!history) {
        fs::path aside = path;
        aside += ".invalid";
        std::error_code ignored;
        fs::rename(path, aside, ignored);
        return {};
    }
    return std::move(*history);
}

void DownloadHistory::save() const { save(history_path()); }

bool DownloadHistory::save(const fs::path& path) const {
    return write_file_atomic(path, history_to_json(*this));
}

bool DownloadHistory::has_image(std::string_view source_id, std::string_view image_id) const {
    return !image_ids.empty() && image_ids.contains(image_key(source_id, image_id));
}

bool DownloadHistory::has_file_hash(std::string_view digest) const {
    return file_hashes.contains(digest);
}

void DownloadHistory::mark_saved(std::string_view source_id, std::string_view image_id,
                                 std::string_view digest) {
    image_ids.insert(image_key(source_id, image_id));
    file_hashes.emplace(digest);
    ++total_downloaded;
}

void DownloadHistory::reset() { reset(history_path()); }

void DownloadHistory::reset(const fs::path& path) {
    *this = DownloadHistory{};
    save(path);
}

}  // namespace glintridge
