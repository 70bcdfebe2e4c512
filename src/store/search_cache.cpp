/*
 * Keeps each answer in a file named by the SHA-256 of its key: a text header with the time, the
 * key and the body's digest, a blank line, then the body. A lookup goes straight to that file and
 * checks the header before it gives the body back. Beside the files, entries_ and total_ index
 * what the folder holds, so that the oldest can be evicted without reading it again. prune builds
 * that index from the folder; until it has run, the size limit counts only what this object stored
 * itself.
 */
#include "store/search_cache.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <system_error>
#include <utility>

#include "support/digest.h"
#include "support/files.h"

namespace glintridge {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMagic = "GlintRidge search cache 1\n";
constexpr std::string_view kExtension = ".entry";
// The header is a few short lines; a file whose header runs longer is not an entry.
constexpr std::size_t kMaxHeader = 4096;

// The two views point into the text given to parse_header, so a Header must not outlive that text.
struct Header {
    SearchCache::Clock::time_point saved;
    std::string_view key;
    std::string_view digest;
    std::size_t body_offset = 0;
};

// The value of the line "<name> <value>" at `at`, moving `at` past it.
std::optional<std::string_view> header_line(std::string_view text, std::size_t& at,
                                            std::string_view name) {
    // With "key q=a" and a line break at offset 0, end is 7 and the value starts at 4 with length
    // 7 - 0 - 3 - 1 = 3.
    const std::size_t end = text.find('\n', at);
    // The npos test comes first: a line break found at or after `at` proves `at` lies inside the
    // text, and compare throws when it does not.
    if (end == std::string_view::npos || text.compare(at, name.size(), name) != 0 ||
        at + name.size() >= end || text[at + name.size()] != ' ') {
        return std::nullopt;
    }
    const std::string_view value = text.substr(at + name.size() + 1, end - at - name.size() - 1);
    at = end + 1;
    return value;
}

std::optional<Header> parse_header(std::string_view text) {
    if (text.substr(0, kMagic.size()) != kMagic) {
        return std::nullopt;
    }
    std::size_t at = kMagic.size();
    // The three calls share `at`, so they must follow the order in which store writes the lines.
    const auto saved = header_line(text, at, "saved");
    const auto key = header_line(text, at, "key");
    const auto digest = header_line(text, at, "sha256");
    if (!saved || !key || !digest || at >= text.size() || text[at] != '\n') {
        return std::nullopt;
    }
    long long seconds = 0;
    const auto [end, error] = std::from_chars(saved->data(), saved->data() + saved->size(), seconds);
    // A time the clock cannot hold would wrap round into the past.
    const auto latest = std::chrono::duration_cast<std::chrono::seconds>(
                            SearchCache::Clock::time_point::max().time_since_epoch())
                            .count() /
                        2;
    // from_chars stops at the first character that is not a digit, so "12x" leaves end short of
    // the value and is refused. If the clock counts nanoseconds in 64 bits, its range ends near
    // 9.2 billion seconds and latest is about 4.6 billion.
    if (error != std::errc() || end != saved->data() + saved->size() || seconds < 0 ||
        seconds > latest) {
        return std::nullopt;
    }
    return Header{SearchCache::Clock::time_point(std::chrono::seconds(seconds)), *key, *digest,
                  at + 1};
}

bool is_entry_name(const std::string& name) {
    // prune and clear_search_cache delete by this test, so it must refuse names that store does
    // not make. The length, 64 + 6 = 70, is checked first, which keeps the reads below in range.
    return name.size() == 64 + kExtension.size() &&
           name.compare(64, kExtension.size(), kExtension) == 0 &&
           std::all_of(name.begin(), name.begin() + 64,
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::optional<std::string> read_head(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string head(kMaxHeader, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // A file shorter than the buffer makes read set the fail bit, which is normal here; gcount
    // says how much really arrived.
    head.resize(static_cast<std::size_t>(in.gcount()));
    return head;
}

void remove_file(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

}  // namespace

SearchCache::SearchCache(fs::path folder, std::uint64_t max_bytes, Clock::duration max_age)
    : folder_(std::move(folder)), max_bytes_(max_bytes), max_age_(max_age) {}

fs::path SearchCache::file_of(std::string_view key) const {
    // Hashing gives a name of fixed length whatever characters the key holds, and storing a key
    // again replaces its file.
    return folder_ / (sha256_hex(key) + std::string(kExtension));
}

void SearchCache::prune(Clock::time_point now) {
    entries_.clear();
    total_ = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = path_to_utf8(it->path().filename());
        if (!is_entry_name(name) || !it->is_regular_file(ec)) {
            continue;
        }
        const auto head = read_head(it->path());
        // Only the head is read, so the body's digest is not checked here; find does that when the
        // answer is wanted.
        const auto header = head ? parse_header(*head) : std::nullopt;
        const std::uint64_t size = it->file_size(ec);
        // An entry saved after `now`, as when the clock was set back, goes too. An age of exactly
        // max_age_ counts as expired, the same bound find uses.
        if (!header || ec || header->saved > now || now - header->saved >= max_age_) {
            remove_file(it->path());
            ec.clear();
            continue;
        }
        entries_[name] = Entry{header->saved, size};
        total_ += size;
    }
    shrink();
}

std::optional<std::string> SearchCache::find(std::string_view key, Clock::time_point now) {
    const fs::path file = file_of(key);
    auto text = read_whole_file(file);
    if (!text) {
        // The file may have been deleted behind this object's back, as clear_search_cache does, so
        // its size must leave total_ too.
        forget(path_to_utf8(file.filename()));
        return std::nullopt;
    }
    const auto header = parse_header(*text);
    // The header is tested first because the rest dereference it, and the digest last because it
    // hashes the whole body. An empty body works: body_offset then equals the text's size, which
    // substr accepts.
    const bool usable = header && header->key == key && header->saved <= now &&
                        now - header->saved < max_age_ &&
                        header->digest == sha256_hex(std::string_view(*text).substr(header->body_offset));
    if (!usable) {
        remove(key);
        return std::nullopt;
    }
    return text->substr(header->body_offset);
}

bool SearchCache::store(std::string_view key, std::string_view body, Clock::time_point now) {
    // A key is a query string, which holds no line break; one that did would break the header.
    if (key.find('\n') != std::string_view::npos) {
        return false;
    }
    std::error_code ec;
    fs::create_directories(folder_, ec);
    // Rounding down to whole seconds keeps saved at or before `now`, so a find at the same instant
    // accepts the entry.
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    std::string content(kMagic);
    content += "saved " + std::to_string(seconds) + "\n";
    content += "key " + std::string(key) + "\n";
    content += "sha256 " + sha256_hex(body) + "\n\n";
    content += body;
    const fs::path file = file_of(key);
    // The index changes only after the write succeeds, so a failure leaves the entry recorded
    // before.
    if (!write_file_atomic(file, content)) {
        return false;
    }
    const std::string name = path_to_utf8(file.filename());
    // Takes off the size of an entry being replaced: 300 bytes giving way to 500 must leave 500 in
    // total_, not 800.
    forget(name);
    entries_[name] = Entry{Clock::time_point(std::chrono::seconds(seconds)), content.size()};
    total_ += content.size();
    // A single entry larger than max_bytes_ is evicted here as well, so true means written, not
    // still kept.
    shrink();
    return true;
}

void SearchCache::remove(std::string_view key) {
    const fs::path file = file_of(key);
    remove_file(file);
    forget(path_to_utf8(file.filename()));
}

void SearchCache::forget(const std::string& name) {
    if (const auto it = entries_.find(name); it != entries_.end()) {
        total_ -= it->second.size;
        entries_.erase(it);
    }
}

void SearchCache::shrink() {
    while (total_ > max_bytes_ && !entries_.empty()) {
        // With a limit of 100 and sizes 40, 50 and 30 from oldest to newest, the total of 120
        // drops to 80 and the loop ends. Equal times go in order of file name.
        const auto oldest =
            std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
                return a.second.saved < b.second.saved;
            });
        remove_file(folder_ / path_from_utf8(oldest->first));
        // The entry leaves the index even if its file could not be deleted, so the loop ends; the
        // next prune would count such a file again.
        total_ -= oldest->second.size;
        entries_.erase(oldest);
    }
}

std::uint64_t search_cache_size(const fs::path& folder) {
    std::uint64_t total = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code size_error;
        if (is_entry_name(path_to_utf8(it->path().filename())) && it->is_regular_file(size_error)) {
            const auto size = it->file_size(size_error);
            // On an error file_size gives the largest value of its type, which would ruin the sum.
            total += size_error ? 0 : size;
        }
    }
    return total;
}

bool clear_search_cache(const fs::path& folder) {
    bool all = true;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (is_entry_name(path_to_utf8(it->path().filename()))) {
            std::error_code remove_error;
            fs::remove(it->path(), remove_error);
            // One failure does not stop the loop; the remaining entries are still tried.
            all = all && !remove_error;
        }
    }
    // A folder that does not exist holds no entries, so it counts as cleared.
    return all && (!ec || ec == std::errc::no_such_file_or_directory);
}

}  // namespace glintridge
