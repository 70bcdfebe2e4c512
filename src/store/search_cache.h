#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace glintridge {

// The folder, in the data folder, that keeps the search answers.
inline constexpr std::string_view kSearchCacheFolder = "search-cache";
// How long an answer is used again: the day the services ask answers to be kept.
inline constexpr std::chrono::hours kSearchCacheMaxAge{24};
// The most the folder holds; past it the oldest answers go first.
inline constexpr std::uint64_t kSearchCacheMaxBytes = std::uint64_t{64} * 1024 * 1024;

// Search answers kept on disk, one file per request, so the same search within a day is
// answered without asking the service again. An entry names its request by a key the caller
// builds (the service and the query string without any key) and is checked against it and
// against the digest of its body when read, so a damaged or foreign file is never used.
// Used from one thread at a time.
class SearchCache {
  public:
    using Clock = std::chrono::system_clock;

    // `folder` is made when the first answer is kept.
    explicit SearchCache(std::filesystem::path folder,
                         std::uint64_t max_bytes = kSearchCacheMaxBytes,
                         Clock::duration max_age = kSearchCacheMaxAge);

    // Reads what the folder holds, removing every entry that has expired or cannot be read
    // and, while the folder passes its size, the oldest. Once, as a run starts.
    void prune(Clock::time_point now);

    // The body kept for `key` within its day; a damaged entry is removed and gives nothing.
    std::optional<std::string> find(std::string_view key, Clock::time_point now);

    // Keeps `body` for `key`, then removes the oldest entries while the folder passes its
    // size. Gives false when the entry could not be written.
    bool store(std::string_view key, std::string_view body, Clock::time_point now);

    // Removes the entry of `key`, for a body the caller could not use.
    void remove(std::string_view key);

  private:
    struct Entry {
        Clock::time_point saved;
        std::uint64_t size = 0;
    };

    std::filesystem::path file_of(std::string_view key) const;
    void forget(const std::string& name);
    void shrink();

    std::filesystem::path folder_;
    std::uint64_t max_bytes_;
    Clock::duration max_age_;
    std::map<std::string, Entry> entries_;  // by file name
    std::uint64_t total_ = 0;
};

// The bytes the entries in `folder` take, for the settings page.
std::uint64_t search_cache_size(const std::filesystem::path& folder);

// Removes every entry in `folder`; gives false when one could not be removed.
bool clear_search_cache(const std::filesystem::path& folder);

}  // namespace glintridge
