#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/http_agent.h"
#include "api/source.h"
#include "engine/progress.h"
#include "store/config.h"
#include "support/files.h"

namespace glintridge {

// Largest image body read, in bytes; a bigger one fails the image at once.
inline constexpr std::size_t kMaxImageBody = 256u * 1024u * 1024u;

// Every timed wait of a run. Tests shorten them; the program uses the defaults.
struct Pacing {
    std::chrono::milliseconds page_pause{100};   // between two pages of one (query, source)
    std::chrono::milliseconds image_pause{200};  // after each candidate fetched or attempted
    std::chrono::milliseconds pause_poll{200};   // while the pause flag is set
    // After a 429 answer on attempt 0, 1 and 2.
    std::array<std::chrono::milliseconds, 3> rate_limit_waits{std::chrono::milliseconds{2000},
                                                              std::chrono::milliseconds{5000},
                                                              std::chrono::milliseconds{10000}};
    // While images are being saved, the history and the credits are written after this many
    // new images or this long after the last such write, whichever comes first.
    std::uint32_t checkpoint_images = 50;
    std::chrono::milliseconds checkpoint_interval{30000};
};

// The most images a run fetches at once; the setting is kept between 1 and this.
inline constexpr std::uint32_t kMaxConcurrentDownloads = 10;

// Everything one run needs, copied when the user starts it; the worker never sees later edits.
struct DownloadJob {
    Config config;
    std::vector<std::string> keywords;
    PerSource<bool> use_source{true, true, true};
    ProgressHandle progress;
    SharedFlag stop_flag;
    SharedFlag pause_flag;

    // Seams for tests: the services' hosts, the agent's CA file and time-outs, the waits and
    // the largest image body. The defaults are the public services and the specified limits.
    Endpoints endpoints = public_endpoints();
    AgentOptions agent_options;
    Pacing pacing;
    std::size_t max_image_body = kMaxImageBody;
    std::filesystem::path history_file;  // the history the run loads and saves
    // Search answers kept for a day; empty: every search asks its service.
    std::filesystem::path search_cache_folder;
    // What the services told of their limits, kept from run to run.
    std::shared_ptr<QuotaBook> quotas = std::make_shared<QuotaBook>();
};

// One queued image: the keyword it was found for and the search hit.
struct DownloadCandidate {
    std::size_t keyword_index = 0;
    SearchHit hit;
};


// `text` with each of  " * / : < > ? \ |  and every control character replaced by "_".
// Everything else (spaces, Hangul) stays; nothing is trimmed or shortened.
std::string sanitize_file_name(std::string_view text);

// The per-keyword sub-folder name inside the download folder `base` (UTF-8): the sanitised
// keyword, except that an empty name or one made only of dots (".", "..") becomes as many
// underscores, so it can never leave the folder; on Windows a device name or a trailing dot or
// space is made safe too (system_safe_name). A name too long for `limits` is cut at a character
// boundary: to one name's limit, and where whole paths are limited to what leaves the folder
// under `base` and half the room of a file's path to its file name.
std::string keyword_folder_name(std::string_view keyword, std::string_view base = {},
                                const NameLimits& limits = system_name_limits());

// "png" when the lower-cased address contains ".png", else "webp" for ".webp", else "jpg".
std::string image_extension(std::string_view download_url);

// "{source}_{keyword}_{id}.{ext}" with the keyword and the id sanitised, to be saved in the
// folder `folder` (UTF-8). Where the name, or the path of the temporary file it is first written
// to, would not fit `limits`, the keyword is cut at a character boundary, as far as needed; only
// an id too long by itself is cut too, and ends in "~" and 16 hex digits of its SHA-256, so two
// long ids never share a name. The service and the extension stay whole, and the same inputs
// always give the same name, so an image saved before is found again.
std::string image_file_name(const SearchHit& hit, std::string_view keyword,
                            std::string_view folder = {},
                            const NameLimits& limits = system_name_limits());

// "host[:port]" of an https address, in lower case; empty when it has none.
std::string address_host(std::string_view url);

// What a run's image hosts asked of it with a 429, shared by everyone fetching from them: while
// a host's back-off lasts nobody sends it a request; the other hosts are not held. Thread-safe.
class HostBackoffs {
  public:
    // The host of `url` is left alone for `wait` from now, or longer when it already was.
    void back_off(std::string_view url, std::chrono::milliseconds wait);
    // Returns once the host of `url` may be asked again (true) or `stop` is set (false), looking
    // at `stop` every `poll`.
    bool wait_turn(std::string_view url, const std::atomic<bool>& stop,
                   std::chrono::milliseconds poll);

  private:
    std::mutex mutex_;
    std::map<std::string, std::chrono::steady_clock::time_point, std::less<>> until_;
};

// The whole body of the candidate's download_url, or nothing after up to three attempts. A
// body may take as long as it keeps coming (HttpAgent::download). A 429 answer logs a warning
// and holds every request to its host in `backoffs` (a fresh set when none is given) for
// pacing.rate_limit_waits[attempt]; before each attempt the host's back-off is waited out. An image given up (after the third
// failed attempt, or at once when its body passes `max_body` or its transfer stalls) counts in
// `failed` and logs one error naming `file_name` or the failure. An empty body or a redirect
// without a location is a failed attempt. Gives up without a count when `stop` is set, also in
// the middle of a transfer or of a back-off.
std::optional<std::string> fetch_image_bytes(HttpAgent& agent, const DownloadCandidate& candidate,
                                             std::string_view file_name, SharedProgress& progress,
                                             const std::atomic<bool>& stop,
                                             const Pacing& pacing = {},
                                             std::size_t max_body = kMaxImageBody,
                                             HostBackoffs* backoffs = nullptr);

// Carries out one whole run on the calling thread, whose downloads run on as many threads as
// the job's concurrent_downloads (kept within 1..kMaxConcurrentDownloads), each with a
// connection of its own per host. Whatever the number, the images saved, the counts, the
// recent files, the history and the credits are those of the same candidates fetched one after
// another: each image's outcome is settled in the candidates' order. Reports only through
// job.progress.
void run_download_job(DownloadJob job);

}  // namespace glintridge
