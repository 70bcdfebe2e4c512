#include "engine/downloader.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>

#include "api/translate.h"
#include "engine/credits.h"
#include "store/history.h"
#include "store/search_cache.h"
#include "support/digest.h"
#include "support/files.h"
#include "support/format.h"

namespace glintridge {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string sanitize_file_name(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos) {
            c = '_';
        }
    }
    return out;
}

namespace {

// `a` - `b`, or 0 where `b` is the larger.
std::size_t room_left(std::size_t a, std::size_t b) {
    return a > b ? a - b : 0;
}

}  // namespace

std::string keyword_folder_name(std::string_view keyword, std::string_view base,
                                const NameLimits& limits) {
    std::size_t max = limits.name;
    const std::size_t base_length = name_length(base, limits) + 1;
    if (limits.folder_path != 0) {
        max = std::min(max, room_left(limits.folder_path, base_length));
    }
    if (limits.path != 0) {
        max = std::min(max, room_left(limits.path, base_length + 1 + kTempSuffixMax) / 2);
    }
    const std::string sanitized = sanitize_file_name(keyword);
    for (std::size_t cut = max;; --cut) {
        std::string name(cut_name(sanitized, cut, limits));
        if (name.find_first_not_of('.') == std::string::npos) {
            name.assign(std::max<std::size_t>(name.size(), 1), '_');
        }
        name = system_safe_name(std::move(name));
        // Making a cut name safe can lengthen it by one; a too tight limit cannot be met at all.
        if (name_length(name, limits) <= max || cut == 0) {
            return name;
        }
    }
}

std::string image_extension(std::string_view download_url) {
    std::string lower(download_url);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    if (lower.find(".png") != std::string::npos) {
        return "png";
    }
    if (lower.find(".webp") != std::string::npos) {
        return "webp";
    }
    return "jpg";
}

std::string image_file_name(const SearchHit& hit, std::string_view keyword, std::string_view folder,
                            const NameLimits& limits) {
    // The file is first written under its name and a temporary suffix: that name must fit too.
    std::size_t room = room_left(limits.name, kTempSuffixMax);
    if (limits.path != 0) {
        room = std::min(room,
                        room_left(limits.path, name_length(folder, limits) + 1 + kTempSuffixMax));
    }
    const std::string head = sanitize_file_name(source_id(hit.source)) + "_";
    const std::string tail = "." + image_extension(hit.download_url);
    std::string id = sanitize_file_name(hit.id);
    const std::size_t fixed = name_length(head + "_" + tail, limits);
    if (fixed + name_length(id, limits) > room) {
        const std::string mark = "~" + sha256_hex(hit.id).substr(0, 16);
        id = std::string(cut_name(id, room_left(room, fixed + mark.size()), limits)) + mark;
        return head + "_" + id + tail;
    }
    const std::size_t keyword_room = room - fixed - name_length(id, limits);
    return head + std::string(cut_name(sanitize_file_name(keyword), keyword_room, limits)) + "_" +
           id + tail;
}

namespace {

std::string lower_ascii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return text;
}

void pause_for(std::chrono::milliseconds wait) {
    if (wait.count() > 0) {
        std::this_thread::sleep_for(wait);
    }
}

// "2", "0.05": a wait in seconds as the rate-limit line shows it.
std::string seconds_text(std::chrono::milliseconds wait) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(wait.count()) / 1000.0);
    return text;
}

std::string mebibytes_text(std::size_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1048576.0);
    return text;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct ActiveSource {
    ApiSource source;
    std::string key;  // trimmed
};

// Every key of the run as a log could meet it: as typed (trimmed) and as encoded in an address.
std::vector<std::string> key_secrets(const ApiKeys& keys) {
    std::vector<std::string> secrets;
    for (ApiSource source : kAllSources) {
        const std::string key = trim_key(keys[source]);
        if (!key.empty()) {
            secrets.push_back(key);
            secrets.push_back(encode_query(key));
        }
    }
    return secrets;
}

// Every key of the run masked in every text a search answer gave a hit, once JSON escapes are
// decoded: a server that echoes a key, even spelled with \u escapes, inside an id, a name or an
// address would otherwise carry it into file names, the history, the credits and the log, and
// send it to another host. Everything the run later takes from a hit starts here.
void mask_answer_texts(SearchHit& hit, const std::vector<std::string>& secrets) {
    for (std::string SearchHit::*text :
         {&SearchHit::id, &SearchHit::preview_url, &SearchHit::download_url,
          &SearchHit::description, &SearchHit::image_type, &SearchHit::photographer,
          &SearchHit::photographer_url, &SearchHit::page_url}) {
        mask_secrets(hit.*text, secrets);
    }
}

std::vector<ActiveSource> active_sources(const DownloadJob& job) {
    std::vector<ActiveSource> active;
    for (ApiSource source : kAllSources) {
        if (!job.use_source[source]) {
            continue;
        }
        std::string key = trim_key(job.config.api_keys[source]);
        if (!key.empty()) {
            active.push_back({source, std::move(key)});
        }
    }
    return active;
}

// Whether `name` is where an earlier build of the program wrote an image before renaming it:
// "<image file name>.part". Such a file outlives only a program that ended mid-write.
bool is_partial_image_name(std::string_view name) {
    constexpr std::string_view kPart = ".part";
    if (!name.ends_with(kPart)) {
        return false;
    }
    const std::string_view image = name.substr(0, name.size() - kPart.size());
    const bool ours = std::any_of(kAllSources.begin(), kAllSources.end(), [&](ApiSource source) {
        return image.starts_with(std::string(source_id(source)) + "_");
    });
    return ours && (image.ends_with(".jpg") || image.ends_with(".png") || image.ends_with(".webp"));
}

// Removes from `folder` the files the program itself leaves behind when it ends mid-write:
// temporary files whose writer is gone and partial images of earlier builds. Nothing else is
// touched, and nothing below the folder.
void remove_leftovers_in(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = path_to_utf8(it->path().filename());
        std::error_code status_error;
        if (fs::is_regular_file(it->symlink_status(status_error)) &&
            (is_orphaned_temp_name(name) || is_partial_image_name(name))) {
            std::error_code ignored;
            fs::remove(it->path(), ignored);
        }
    }
}

// Keyword i of the record. The worker filled the list itself, but if the window replaced the
// record under a running worker an update is dropped rather than written out of bounds.
KeywordProgress* keyword_entry(ProgressState& state, std::size_t i) {
    return i < state.keywords.size() ? &state.keywords[i] : nullptr;
}

// What a slot made of one candidate, kept until the candidate's turn to be settled.
struct Handed {
    enum class Kind {
        Waiting,    // still with its slot
        Exists,     // its file was there: skipped without a request
        NameTaken,  // an earlier candidate not yet settled has its name: looked at in its turn
        Fetched,    // its bytes came: staged, or the staging failed
        Nothing,    // given up or cut short: no bytes
    };
    Kind kind = Kind::Waiting;
    fs::path folder;
    fs::path path;
    std::string file_name;
    std::string name_key;  // the path in lower case
    bool name_taken = false;
    std::string digest;
    std::size_t size = 0;
    std::unique_ptr<AtomicFileWriter> staged;  // the bytes, written but not yet in place
    std::optional<std::string> stage_error;
};

// One run's working state on the worker thread.
class Run {
  public:
    explicit Run(DownloadJob job)
        : job_(std::move(job)),
          progress_(*job_.progress),
          stop_(*job_.stop_flag),
          pause_(*job_.pause_flag),
          agent_(job_.agent_options) {}

    void execute() {
        secrets_ = key_secrets(job_.config.api_keys);
        progress_.set_secrets(secrets_);
        LoadedHistory loaded = DownloadHistory::load_reporting(job_.history_file);
        history_ = std::move(loaded.history);
        if (loaded.set_aside) {
            report_set_aside(*loaded.set_aside);
        }
        sources_ = active_sources(job_);
        log_active_sources();
        if (!job_.search_cache_folder.empty()) {
            cache_.emplace(job_.search_cache_folder);
            cache_->prune(WallClock::now());
        }
        const std::uint32_t quota = job_.config.settings.max_per_keyword;
        const PerSource<Quota> quotas = job_.quotas->all();
        progress_.update([&](ProgressState& s) {
            s.quotas = quotas;
            s.status = RunStatus::Searching;
            s.keywords.clear();
            for (const auto& keyword : job_.keywords) {
                s.keywords.push_back({keyword, 0, 0, quota, KeywordStatus::Waiting});
            }
        });
        start_ = Clock::now();
        saved_per_keyword_.assign(job_.keywords.size(), 0);

        remove_leftovers();
        search_phase();
        const bool stopped = download_phase();
        finish(stopped);
    }

  private:
    void log(std::string_view source, std::string_view message, LogLevel level) {
        add_log(progress_, source, message, level);
    }

    // A file of the program found unreadable and moved aside: one Error line, and the window
    // shows it until the user closes the notice.
    void report_set_aside(const SetAside& set_aside) {
        log("시스템", set_aside_log_text(set_aside), LogLevel::Error);
        progress_.update([&](ProgressState& s) { s.set_aside.push_back(set_aside); });
    }

    void log_active_sources() {
        std::string names;
        for (const auto& active : sources_) {
            if (!names.empty()) {
                names += ", ";
            }
            names += source_display_name(active.source);
        }
        log("시스템", "활성 API: " + names + " (" + std::to_string(sources_.size()) + "개)",
            LogLevel::Info);
    }

    // Every folder this run may write to (the download folder, and with sub-folders each
    // keyword's), cleared of what an earlier run cut short there left behind.
    void remove_leftovers() const {
        const fs::path base = path_from_utf8(job_.config.settings.download_path);
        remove_leftovers_in(base);
        if (!job_.config.settings.create_subfolder) {
            return;
        }
        std::unordered_set<std::string> seen;
        for (const auto& keyword : job_.keywords) {
            if (std::string folder =
                    keyword_folder_name(keyword, job_.config.settings.download_path);
                seen.insert(folder).second) {
                remove_leftovers_in(base / path_from_utf8(folder));
            }
        }
    }

    void search_phase() {
        const Settings& settings = job_.config.settings;
        const SearchOptions options{settings.image_type, settings.orientation, settings.min_width,
                                    settings.min_height};
        for (std::size_t i = 0; i < job_.keywords.size() && !stop_.load(); ++i) {
            progress_.update([&](ProgressState& s) {
                if (auto* k = keyword_entry(s, i)) {
                    k->status = KeywordStatus::Searching;
                }
            });
            std::vector<std::string> queries{job_.keywords[i]};
            if (settings.auto_translate) {
                if (const auto other = alternate_query(job_.keywords[i])) {
                    queries.emplace_back(*other);
                }
            }
            for (const auto& query : queries) {
                for (const auto& active : sources_) {
                    search_pair(i, query, active, options);
                }
            }
            progress_.update([&](ProgressState& s) {
                auto* k = keyword_entry(s, i);
                if (k != nullptr && k->status == KeywordStatus::Searching) {
                    k->status = KeywordStatus::Searched;
                }
            });
        }
    }

    // Pages through one (query, source) pair until its quota, an empty page, an error, a stop,
    // the last page the service reported, or a page that brings nothing this pair has not seen.
    void search_pair(std::size_t keyword_index, const std::string& query,
                     const ActiveSource& active, const SearchOptions& options) {
        const std::uint32_t quota = job_.config.settings.max_per_keyword;
        const char* name = source_display_name(active.source);
        const char* id = source_id(active.source);
        std::uint32_t taken = 0;
        // Ids this pair's pages brought so far. A service that repeats its pages would otherwise
        // be asked for page after page without end when their images are all known.
        std::unordered_set<std::string> seen;
        for (std::uint32_t page = 1;; ++page) {
            if (stop_.load()) {
                return;
            }
            const SearchRequest request = search_request(
                active.source, job_.endpoints[active.source], active.key, query, page, options);
            bool cached = false;
            std::optional<SearchPage> fetched = search_page(active, request, cached);
            if (!fetched) {
                return;
            }
            SearchPage& answer = *fetched;
            auto& hits = answer.hits;
            if (hits.empty()) {
                return;
            }
            for (auto& hit : hits) {
                mask_answer_texts(hit, secrets_);
            }
            log(name,
                "\"" + query + "\" 페이지 " + std::to_string(page) + " - " +
                    std::to_string(hits.size()) + "장 발견 (전체 " + std::to_string(answer.total) +
                    ")" + (cached ? " (캐시)" : ""),
                LogLevel::Info);
            if (std::all_of(hits.begin(), hits.end(),
                            [&](const SearchHit& hit) { return seen.contains(hit.id); })) {
                return;
            }
            std::uint32_t fresh = 0;
            std::uint32_t duplicates = 0;
            for (auto& hit : hits) {
                if (taken >= quota) {
                    break;
                }
                // Shown again by the service in this pair: already queued or counted.
                if (!seen.insert(hit.id).second) {
                    continue;
                }
                if (history_.has_image(id, hit.id)) {
                    ++duplicates;
                } else {
                    candidates_.push_back({keyword_index, std::move(hit)});
                    ++taken;
                    ++fresh;
                }
            }
            if (fresh > 0 || duplicates > 0) {
                progress_.update([&](ProgressState& s) {
                    s.found += fresh;
                    if (auto* k = keyword_entry(s, keyword_index)) {
                        k->found += fresh;
                    }
                    s.skipped += duplicates;
                    SourceCounts& counts = s.by_source[active.source];
                    counts.found += fresh + duplicates;
                    counts.skipped += duplicates;
                });
            }
            // A page past the service's own count is refused or empty: not worth a request.
            if (taken >= quota || (answer.last_page && page >= *answer.last_page)) {
                return;
            }
            if (!cached) {
                pause_for(job_.pacing.page_pause);
            }
        }
    }

    // A search that brought no usable answer: its Error line, its count and its reason.
    void search_failed(ApiSource source, std::string_view message, std::string reason) {
        log(source_display_name(source), message, LogLevel::Error);
        progress_.update([&](ProgressState& s) {
            ++s.by_source[source].failed_searches;
            s.search_failure = std::move(reason);
        });
    }

    // One page's answer: from the search cache when it kept the same request within its day,
    // else asked of the service within its quota. Nothing when the service is done for the run
    // (its quota spent, its key refused), the run was stopped or the search failed.
    std::optional<SearchPage> search_page(const ActiveSource& active, const SearchRequest& request,
                                          bool& cached) {
        const ApiSource source = active.source;
        // The query without the key: the key never reaches the cache.
        const std::string cache_key = std::string(source_id(source)) + "?" + request.query;
        if (cache_) {
            if (const auto body = cache_->find(cache_key, WallClock::now())) {
                SearchResult parsed = parse_search(source, *body);
                if (auto* page = std::get_if<SearchPage>(&parsed)) {
                    cached = true;
                    return std::move(*page);
                }
                cache_->remove(cache_key);
            }
        }
        const ServiceRules& rules = source_rules(source);
        for (bool sent_again = false;; sent_again = true) {
            if (ended_[source] || !wait_for_quota(source)) {
                return std::nullopt;
            }
            SearchBody body =
                fetch_search_body(agent_, source, request.url, request.headers, active.key);
            const Refusal refusal = body.error.empty()
                                        ? Refusal::None
                                        : classify_refusal(rules, body.status, body.refusal_body);
            note_quota(source, body.headers, refusal == Refusal::OverLimit);
            if (refusal == Refusal::KeyRefused) {
                ended_[source] = true;
                search_failed(source,
                              std::string(source_display_name(source)) + " API 키 거부 (" +
                                  std::to_string(body.status) + ") - 설정에서 키를 확인하세요",
                              "API 키 거부");
                return std::nullopt;
            }
            if (refusal == Refusal::OverLimit) {
                // The refused page goes out once more after the wait; a second refusal ends
                // the service for the run.
                if (sent_again) {
                    end_for_quota(source);
                    return std::nullopt;
                }
                continue;
            }
            if (!body.error.empty()) {
                search_failed(source, body.error, std::move(body.reason));
                return std::nullopt;
            }
            SearchResult parsed = parse_search(source, body.text);
            auto* page = std::get_if<SearchPage>(&parsed);
            if (page == nullptr) {
                search_failed(source, std::get<std::string>(parsed), "응답 해석 실패");
                return std::nullopt;
            }
            if (cache_) {
                cache_->store(cache_key, body.text, WallClock::now());
            }
            return std::move(*page);
        }
    }

    // Takes in a counted answer's limit headers, for this run and the ones after it.
    void note_quota(ApiSource source, const ResponseHeaders& headers, bool over_limit) {
        Quota quota = job_.quotas->get(source);
        note_answer(quota, source_rules(source), headers, WallClock::now(), over_limit);
        job_.quotas->set(source, quota);
        progress_.update([&](ProgressState& s) { s.quotas[source] = quota; });
    }

    // Before a counted request: true to send it. A spent quota that resets soon is waited out
    // (a stop ends the wait); one that resets later ends the service for the run.
    bool wait_for_quota(ApiSource source) {
        const QuotaStep step = quota_step(job_.quotas->get(source), WallClock::now());
        if (step.kind == QuotaStep::Done) {
            end_for_quota(source);
            return false;
        }
        if (step.kind == QuotaStep::Go) {
            return !stop_.load();
        }
        const char* name = source_display_name(source);
        log(name,
            std::string(name) + " 요청 한도 도달 - " + std::to_string(step.wait.count()) +
                "초 대기",
            LogLevel::Warning);
        const WallClock::time_point until = WallClock::now() + step.wait;
        progress_.update([&](ProgressState& s) {
            s.quota_wait_source = source;
            s.quota_wait_until = until;
        });
        while (!stop_.load() && WallClock::now() < until) {
            pause_for(std::min(job_.pacing.pause_poll, std::chrono::ceil<std::chrono::milliseconds>(
                                                           until - WallClock::now())));
        }
        progress_.update([&](ProgressState& s) { s.quota_wait_source.reset(); });
        return !stop_.load();
    }

    void end_for_quota(ApiSource source) {
        ended_[source] = true;
        const char* name = source_display_name(source);
        log(name, std::string(name) + " 요청 한도 소진 - 남은 검색 건너뜀", LogLevel::Warning);
        progress_.update([&](ProgressState& s) { s.quota_spent[source] = true; });
    }

    // Gives true when the run was stopped before every candidate was handled.
    //
    // Up to `slots` candidates are fetched at once, each on a thread of its own (the first on
    // this one) with its own agent; each candidate is started in list order, with the whole
    // per-image policy and the pause after it, and what came of it is handed over to be
    // settled. Settling (the existing-file check again, the digest check, the rename into place,
    // the history's entry, the counts, the credits line) happens one candidate at a time and in
    // list order, so the outcome is that of a run fetching one image after another. A fetched
    // image waits for its turn written out under a temporary name, not in memory.
    bool download_phase() {
        progress_.update([&](ProgressState& s) {
            s.status = RunStatus::Downloading;
            s.total = static_cast<std::uint32_t>(candidates_.size());
        });
        log("시스템", "총 " + std::to_string(candidates_.size()) + "장 다운로드 시작",
            LogLevel::Info);
        base_ = path_from_utf8(job_.config.settings.download_path);
        std::error_code ignored;
        fs::create_directories(base_, ignored);

        const std::size_t slots = std::min<std::size_t>(
            std::clamp<std::uint32_t>(job_.config.settings.concurrent_downloads, 1,
                                      kMaxConcurrentDownloads),
            std::max<std::size_t>(candidates_.size(), 1));
        lookahead_ = slots * kLookaheadPerSlot;
        handed_ = std::vector<Handed>(candidates_.size());
        last_checkpoint_ = Clock::now();
        std::vector<std::unique_ptr<HttpAgent>> agents;
        std::vector<std::thread> threads;
        for (std::size_t i = 1; i < slots; ++i) {
            agents.push_back(std::make_unique<HttpAgent>(job_.agent_options));
            threads.emplace_back([this, agent = agents.back().get()] { slot(*agent); });
        }
        slot(agent_);
        for (auto& thread : threads) {
            thread.join();
        }
        // A stop that cut the last candidate short also counts: the run did not finish.
        return stop_.load();
    }

    // One slot: takes the next candidate, deals with it, pauses, and so on until none is left
    // or the run is stopped.
    void slot(HttpAgent& agent) {
        while (const auto index = claim()) {
            if (work_on(*index, agent)) {
                pause_for(job_.pacing.image_pause);
            }
        }
    }

    // The next candidate to start, once the run is not paused and fewer than the lookahead wait
    // to be settled; nothing once every candidate is taken or the run is stopped.
    std::optional<std::size_t> claim() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (stop_.load() || next_claim_ >= candidates_.size()) {
                return std::nullopt;
            }
            if (!pause_.load() && next_claim_ < next_settle_ + lookahead_) {
                break;
            }
            changed_.wait_for(lock, std::max(job_.pacing.pause_poll, std::chrono::milliseconds{1}));
        }
        const std::size_t index = next_claim_++;
        const DownloadCandidate& candidate = candidates_[index];
        const std::string& keyword = job_.keywords[candidate.keyword_index];
        Handed& h = handed_[index];
        h.folder = base_;
        if (job_.config.settings.create_subfolder) {
            h.folder /= path_from_utf8(
                keyword_folder_name(keyword, job_.config.settings.download_path));
        }
        h.file_name = image_file_name(candidate.hit, keyword, path_to_utf8(h.folder));
        h.path = h.folder / path_from_utf8(h.file_name);
        // The same name (in any case, as some file systems see it) as a candidate before it
        // that is not settled yet: its file may still come, so this one waits for its turn
        // to look, as it would one after another.
        h.name_key = lower_ascii(path_to_utf8(h.path));
        h.name_taken = ++unsettled_names_[h.name_key] > 1;
        return index;
    }

    // Fetches the candidate unless its file exists or an earlier candidate may still take its
    // name, and hands over what came of it. Gives true when a request was made.
    bool work_on(std::size_t index, HttpAgent& agent) {
        Handed& h = handed_[index];
        if (h.name_taken) {
            hand_over(index, Handed::Kind::NameTaken, agent);
            return false;
        }
        std::error_code ec;
        if (fs::exists(fs::symlink_status(h.path, ec))) {
            hand_over(index, Handed::Kind::Exists, agent);
            return false;
        }
        fetch_and_stage(candidates_[index], h, agent);
        hand_over(index, h.staged || h.stage_error ? Handed::Kind::Fetched : Handed::Kind::Nothing,
                  agent);
        return true;
    }

    // The candidate's bytes, written under a temporary name beside its file, with their digest
    // and size; nothing staged when the fetch gave nothing.
    void fetch_and_stage(const DownloadCandidate& candidate, Handed& h, HttpAgent& agent) {
        auto bytes = fetch_image_bytes(agent, candidate, h.file_name, progress_, stop_,
                                       job_.pacing, job_.max_image_body, &backoffs_);
        if (!bytes) {
            return;
        }
        h.digest = sha256_hex(*bytes);
        h.size = bytes->size();
        // Made again here, where the file is written: the user may have moved or deleted the
        // folder while the image came in.
        std::error_code ignored;
        fs::create_directories(h.folder, ignored);
        // Written under a temporary name and renamed into place when settled, so a failed write
        // or a program closed mid-write never leaves a cut-off image under the real name (where
        // it would block the image for good as an existing file).
        auto file = std::make_unique<AtomicFileWriter>(h.path);
        if (file->write(*bytes)) {
            h.staged = std::move(file);
        } else {
            h.stage_error = file->error();
        }
    }

    // Hands over what came of candidate `index`; when it is the next to be settled and nobody
    // is settling, settles it and every one after it that is ready.
    void hand_over(std::size_t index, Handed::Kind kind, HttpAgent& agent) {
        {
            std::lock_guard lock(mutex_);
            handed_[index].kind = kind;
            if (settling_ || index != next_settle_) {
                return;
            }
            settling_ = true;
        }
        for (;;) {
            std::size_t next = 0;
            {
                std::lock_guard lock(mutex_);
                if (next_settle_ == candidates_.size() ||
                    handed_[next_settle_].kind == Handed::Kind::Waiting) {
                    settling_ = false;
                    return;
                }
                next = next_settle_;
            }
            // Only the one settling touches the history, the credits and a handed candidate
            // whose turn it is.
            settle(next, agent);
            if (since_checkpoint_ > 0 &&
                (since_checkpoint_ >= job_.pacing.checkpoint_images ||
                 Clock::now() - last_checkpoint_ >= job_.pacing.checkpoint_interval)) {
                checkpoint();
            }
            // Dropped outside the lock: an image not saved still has its temporary file.
            const Handed done = std::move(handed_[next]);
            {
                std::lock_guard lock(mutex_);
                if (const auto it = unsettled_names_.find(done.name_key); --it->second == 0) {
                    unsettled_names_.erase(it);
                }
                ++next_settle_;
            }
            changed_.notify_all();
        }
    }

    void settle(std::size_t index, HttpAgent& agent) {
        const DownloadCandidate& candidate = candidates_[index];
        Handed& h = handed_[index];
        std::error_code ec;
        const bool exists = fs::exists(fs::symlink_status(h.path, ec));
        switch (h.kind) {
            case Handed::Kind::Exists:
                count_skip(candidate.hit.source);
                return;
            case Handed::Kind::Fetched:
                // A file there now was saved meanwhile by someone else, or under a name this
                // file system takes for the same: it is never replaced.
                if (exists) {
                    count_skip(candidate.hit.source);
                } else {
                    save_fetched(candidate, h, agent);
                }
                return;
            case Handed::Kind::NameTaken:
                // Its turn has come: it goes on as it would one after another.
                if (exists) {
                    count_skip(candidate.hit.source);
                    return;
                }
                if (stop_.load()) {
                    return;
                }
                fetch_and_stage(candidate, h, agent);
                if (h.staged || h.stage_error) {
                    save_fetched(candidate, h, agent);
                }
                pause_for(job_.pacing.image_pause);
                return;
            case Handed::Kind::Waiting:
            case Handed::Kind::Nothing:
                return;
        }
    }

    void count_skip(ApiSource source) {
        progress_.update([&](ProgressState& s) {
            ++s.skipped;
            ++s.by_source[source].skipped;
        });
        history_.count_blocked_duplicate();
    }

    // The digest check, the rename into place and everything a saved image is counted in.
    void save_fetched(const DownloadCandidate& candidate, Handed& h, HttpAgent& agent) {
        const ApiSource source = candidate.hit.source;
        const char* id = source_id(source);
        if (history_.has_file_hash(h.digest)) {
            count_skip(source);
            log("중복", h.file_name + " 해시 중복 스킵", LogLevel::Warning);
            return;
        }
        if (!h.staged || !h.staged->commit()) {
            const std::string reason = h.staged ? h.staged->error() : h.stage_error.value_or("");
            progress_.update([&](ProgressState& s) {
                ++s.failed;
                ++s.by_source[source].failed;
            });
            log(id, "파일 저장 실패: " + h.file_name + " (" + reason + ")", LogLevel::Error);
            return;
        }
        history_.mark_saved(id, candidate.hit.id, h.digest);
        credits_.push_back(
            credit_line(candidate.hit, base_, h.path, local_time_text("%Y-%m-%d %H:%M")));
        ++saved_per_keyword_[candidate.keyword_index];
        const double elapsed = seconds_since(start_);
        progress_.update([&](ProgressState& s) {
            ++s.downloaded;
            s.total_bytes += h.size;
            s.elapsed_secs = elapsed;
            s.speed = s.downloaded / std::max(elapsed, 0.1);
            if (auto* k = keyword_entry(s, candidate.keyword_index)) {
                ++k->downloaded;
            }
            ++s.by_source[source].downloaded;
            s.recent_files.push_back(h.file_name);
            if (s.recent_files.size() > kMaxRecentFiles) {
                s.recent_files.pop_front();
            }
        });
        log(id, h.file_name + " (" + mebibytes_text(h.size) + "MB)", LogLevel::Success);
        track_download(candidate.hit, agent);
        ++since_checkpoint_;
    }

    // Tells the service, where it asks to be told, that a saved image was downloaded: one
    // request with the key, counted against the quota, and only to the service's own host.
    void track_download(const SearchHit& hit, HttpAgent& agent) {
        if (hit.tracking_url.empty()) {
            return;
        }
        const ApiSource source = hit.source;
        const char* name = source_display_name(source);
        const auto active = std::find_if(sources_.begin(), sources_.end(),
                                         [&](const ActiveSource& a) { return a.source == source; });
        if (active == sources_.end()) {
            return;
        }
        const std::string failed = std::string(name) + " 다운로드 기록 실패: ";
        if (!on_service_host(job_.endpoints[source], hit.tracking_url)) {
            log(name, failed + "다른 호스트의 주소 (" + hit.tracking_url + ")", LogLevel::Warning);
            return;
        }
        // Over the limit the service would refuse each one: said once, the rest left unsent.
        if (quota_step(job_.quotas->get(source), WallClock::now()).kind != QuotaStep::Go) {
            if (!tracking_skipped_[source]) {
                tracking_skipped_[source] = true;
                log(name, failed + "요청 한도 소진 - 남은 기록 건너뜀", LogLevel::Warning);
            }
            return;
        }
        ResponseHeaders headers;
        const HttpResult result = agent.get(hit.tracking_url, key_headers(source, active->key),
                                             kMaxSearchBody, active->key, &headers);
        const auto* failure = std::get_if<HttpFailure>(&result);
        const bool over_limit = failure != nullptr && failure->kind == HttpFailureKind::Status &&
                                classify_refusal(source_rules(source), failure->status,
                                                 failure->body) == Refusal::OverLimit;
        note_quota(source, headers, over_limit);
        if (failure != nullptr) {
            log(name, failed + failure->description, LogLevel::Warning);
        }
    }

    // Writes what the run saved so far to the history, with this run's records as they stand,
    // and to the credits, through the same atomic writes as the end of the run, so that a
    // program killed mid-run loses at most what came after. The end of the run writes both
    // again and says what failed; a failure here is left to it.
    void checkpoint() {
        since_checkpoint_ = 0;
        last_checkpoint_ = Clock::now();
        const std::size_t records = history_.records.size();
        add_run_records();
        history_.save(job_.history_file);
        history_.records.resize(records);
        // The lines written are dropped: none is ever written twice.
        if (!credits_.empty() &&
            append_credits(path_from_utf8(job_.config.settings.download_path), credits_,
                           secrets_)) {
            credits_.clear();
        }
    }

    // One record for each keyword that saved an image in this run.
    void add_run_records() {
        const bool all_sources = std::ranges::all_of(job_.use_source.values, std::identity{});
        const std::string date = local_time_text("%Y-%m-%d %H:%M");
        for (std::size_t i = 0; i < job_.keywords.size(); ++i) {
            if (saved_per_keyword_[i] > 0) {
                history_.add_record({job_.keywords[i], date, saved_per_keyword_[i], 0,
                                     all_sources ? "전체" : "일부",
                                     job_.config.settings.download_path});
            }
        }
    }

    void finish(bool stopped) {
        progress_.update([&](ProgressState& s) {
            for (auto& k : s.keywords) {
                if (k.status != KeywordStatus::Waiting) {
                    k.status = KeywordStatus::Done;
                }
            }
        });
        add_run_records();
        // The images stay where they are; only the record of them is lost. The file another
        // program wrote meanwhile is merged in; one found unreadable is set aside and reported.
        std::optional<SetAside> set_aside;
        const WriteResult saved = history_.save(job_.history_file, &set_aside);
        if (set_aside) {
            report_set_aside(*set_aside);
        }
        if (!saved) {
            log("시스템",
                "기록 저장 실패: " + saved.error + " (" + path_to_utf8(job_.history_file) + ")",
                LogLevel::Error);
        }
        write_credits();
        log_end(stopped);
        const double elapsed = seconds_since(start_);
        progress_.update([&](ProgressState& s) {
            s.elapsed_secs = elapsed;
            s.status = stopped ? RunStatus::Stopped : RunStatus::Completed;
        });
    }

    // "다운로드 완료!", or for a run that saved nothing while its searches failed, one Error line
    // that says so instead.
    void log_end(bool stopped) {
        const ProgressState state = progress_.snapshot();
        if (stopped || !run_failed(state)) {
            log("시스템", "다운로드 완료!", LogLevel::Success);
            return;
        }
        log("시스템", "다운로드 실패: 저장한 이미지가 없습니다 (" + failure_summary(state) + ")",
            LogLevel::Error);
    }

    // One line per image saved in this run since the last checkpoint, added to credits.csv in
    // one piece at the end.
    void write_credits() {
        if (credits_.empty()) {
            return;
        }
        // Every key of the run, as typed and as sent in an address: no form of them may reach
        // the file.
        if (!append_credits(path_from_utf8(job_.config.settings.download_path), credits_,
                            secrets_)) {
            log("시스템", std::string(kCreditsFile) + " 저장 실패", LogLevel::Error);
        }
    }

    DownloadJob job_;
    SharedProgress& progress_;
    const std::atomic<bool>& stop_;
    const std::atomic<bool>& pause_;
    HttpAgent agent_;
    std::vector<std::string> secrets_;  // every key of the run, as typed and as encoded
    DownloadHistory history_;
    std::vector<ActiveSource> sources_;
    std::optional<SearchCache> cache_;
    PerSource<bool> ended_;  // no more searches of the service in this run
    PerSource<bool> tracking_skipped_;  // a download went untold for its spent quota
    std::vector<DownloadCandidate> candidates_;
    std::vector<CreditLine> credits_;  // the lines not yet in credits.csv
    std::vector<std::uint32_t> saved_per_keyword_;
    Clock::time_point start_;

    // The download phase. How many candidates each slot may run ahead of the next to settle.
    static constexpr std::size_t kLookaheadPerSlot = 8;
    fs::path base_;  // the download folder
    HostBackoffs backoffs_;
    // Guards next_claim_, next_settle_, settling_, unsettled_names_ and the kind of each
    // handed candidate; changed_ tells of a settled candidate.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Handed> handed_;  // one per candidate
    std::unordered_map<std::string, std::size_t> unsettled_names_;  // name_key: candidates
    std::size_t next_claim_ = 0;
    std::size_t next_settle_ = 0;
    std::size_t lookahead_ = 1;
    bool settling_ = false;
    std::uint32_t since_checkpoint_ = 0;  // images saved since the last checkpoint
    Clock::time_point last_checkpoint_;
};

}  // namespace

std::string address_host(std::string_view url) {
    const auto scheme = url.find("://");
    if (scheme == std::string_view::npos) {
        return {};
    }
    std::string_view rest = url.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    // Whatever comes before an "@" names a user, not the host.
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) {
        rest.remove_prefix(at + 1);
    }
    return lower_ascii(std::string(rest));
}

void HostBackoffs::back_off(std::string_view url, std::chrono::milliseconds wait) {
    const Clock::time_point end = Clock::now() + wait;
    std::lock_guard lock(mutex_);
    auto [it, added] = until_.try_emplace(address_host(url), end);
    if (!added) {
        it->second = std::max(it->second, end);
    }
}

bool HostBackoffs::wait_turn(std::string_view url, const std::atomic<bool>& stop,
                             std::chrono::milliseconds poll) {
    const std::string host = address_host(url);
    for (;;) {
        Clock::time_point end;
        {
            std::lock_guard lock(mutex_);
            const auto it = until_.find(host);
            if (it == until_.end()) {
                return !stop.load();
            }
            end = it->second;
        }
        if (stop.load()) {
            return false;
        }
        const auto now = Clock::now();
        if (now >= end) {
            return true;
        }
        pause_for(std::min(std::max(poll, std::chrono::milliseconds{1}),
                           std::chrono::ceil<std::chrono::milliseconds>(end - now)));
    }
}

std::optional<std::string> fetch_image_bytes(HttpAgent& agent, const DownloadCandidate& candidate,
                                             std::string_view file_name, SharedProgress& progress,
                                             const std::atomic<bool>& stop, const Pacing& pacing,
                                             std::size_t max_body, HostBackoffs* backoffs) {
    const ApiSource source = candidate.hit.source;
    const char* id = source_id(source);
    const auto give_up = [&](const std::string& message) {
        progress.update([&](ProgressState& s) {
            ++s.failed;
            ++s.by_source[source].failed;
        });
        add_log(progress, id, message, LogLevel::Error);
        return std::nullopt;
    };
    HostBackoffs own_backoffs;
    HostBackoffs& hosts = backoffs != nullptr ? *backoffs : own_backoffs;
    const std::string& url = candidate.hit.download_url;
    const std::size_t attempts = pacing.rate_limit_waits.size();
    for (std::size_t attempt = 0; attempt < attempts; ++attempt) {
        if (stop.load() || !hosts.wait_turn(url, stop, pacing.pause_poll)) {
            return std::nullopt;
        }
        const bool last = attempt + 1 == attempts;
        HttpResult result = agent.download(url, max_body, &stop);
        if (auto* body = std::get_if<std::string>(&result)) {
            if (!body->empty()) {
                return std::move(*body);
            }
            // Saved, an empty file would pass for an image, and its digest would then block
            // every later empty answer as a duplicate.
            if (last) {
                return give_up("다운로드 실패: empty body (" + url + ")");
            }
            continue;
        }
        const auto& failure = std::get<HttpFailure>(result);
        if (failure.kind == HttpFailureKind::Cancelled) {
            return std::nullopt;
        }
        if (failure.kind == HttpFailureKind::Status && failure.status == 429) {
            const auto wait = pacing.rate_limit_waits[attempt];
            add_log(progress, id,
                    "속도 제한(429) - " + seconds_text(wait) + "초 대기 후 재시도 (" +
                        std::to_string(attempt + 1) + "/3)",
                    LogLevel::Warning);
            hosts.back_off(url, wait);
            if (!hosts.wait_turn(url, stop, pacing.pause_poll)) {
                return std::nullopt;
            }
            if (last) {
                return give_up("속도 제한(429) - 재시도 3회 후 실패: " + std::string(file_name));
            }
            continue;
        }
        // The same body would pass the limit again, and a link that stalled would most likely
        // stall again: fetching the same bytes twice more only wastes time and traffic.
        if (failure.kind == HttpFailureKind::TooLarge || failure.kind == HttpFailureKind::Stalled) {
            return give_up("다운로드 실패: " + failure.description);
        }
        if (last) {
            // A response whose body could not be read whole is a download failure; anything
            // that gave no usable response is a request failure.
            const bool read_failure = failure.kind == HttpFailureKind::Read;
            return give_up((read_failure ? "다운로드 실패: " : "요청 실패: ") + failure.description);
        }
    }
    return std::nullopt;
}

void run_download_job(DownloadJob job) {
    if (!job.progress || !job.stop_flag || !job.pause_flag) {
        return;
    }
    Run(std::move(job)).execute();
}

}  // namespace glintridge
