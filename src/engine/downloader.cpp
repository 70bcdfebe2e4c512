#include "engine/downloader.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <system_error>
#include <thread>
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
            log("시스템", set_aside_log_text(*loaded.set_aside), LogLevel::Error);
            progress_.update([&](ProgressState& s) { s.set_aside.push_back(*loaded.set_aside); });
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

        remove_leftovers();
        search_phase();
        const bool stopped = download_phase();
        finish(stopped);
    }

  private:
    void log(std::string_view source, std::string_view message, LogLevel level) {
        add_log(progress_, source, message, level);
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
            std::optional<SearchResult> fetched = search_page(active, request, cached);
            if (!fetched) {
                return;
            }
            SearchResult& result = *fetched;
            if (const auto* error = std::get_if<std::string>(&result)) {
                log(name, *error, LogLevel::Error);
                return;
            }
            auto& answer = std::get<SearchPage>(result);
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

    // One page's answer: from the search cache when it kept the same request within its day,
    // else asked of the service within its quota. Nothing when the service is done for the run
    // (its quota spent, its key refused) or the run was stopped.
    std::optional<SearchResult> search_page(const ActiveSource& active,
                                            const SearchRequest& request, bool& cached) {
        const ApiSource source = active.source;
        // The query without the key: the key never reaches the cache.
        const std::string cache_key = std::string(source_id(source)) + "?" + request.query;
        if (cache_) {
            if (const auto body = cache_->find(cache_key, WallClock::now())) {
                SearchResult parsed = parse_search(source, *body);
                if (std::holds_alternative<SearchPage>(parsed)) {
                    cached = true;
                    return parsed;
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
                log(source_display_name(source),
                    std::string(source_display_name(source)) + " API 키 거부 (" +
                        std::to_string(body.status) + ") - 설정에서 키를 확인하세요",
                    LogLevel::Error);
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
                return std::move(body.error);
            }
            SearchResult parsed = parse_search(source, body.text);
            if (cache_ && std::holds_alternative<SearchPage>(parsed)) {
                cache_->store(cache_key, body.text, WallClock::now());
            }
            return parsed;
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
    bool download_phase() {
        progress_.update([&](ProgressState& s) {
            s.status = RunStatus::Downloading;
            s.total = static_cast<std::uint32_t>(candidates_.size());
        });
        log("시스템", "총 " + std::to_string(candidates_.size()) + "장 다운로드 시작",
            LogLevel::Info);
        const fs::path base = path_from_utf8(job_.config.settings.download_path);
        std::error_code ignored;
        fs::create_directories(base, ignored);

        for (const auto& candidate : candidates_) {
            if (stop_.load()) {
                break;
            }
            while (pause_.load() && !stop_.load()) {
                pause_for(job_.pacing.pause_poll);
            }
            if (stop_.load()) {
                break;
            }
            if (download_one(candidate, base)) {
                pause_for(job_.pacing.image_pause);
            }
        }
        // A stop that cut the last candidate short also counts: the run did not finish.
        return stop_.load();
    }

    // Gives false when the candidate was skipped without a request (its file exists).
    bool download_one(const DownloadCandidate& candidate, const fs::path& base) {
        const std::string& keyword = job_.keywords[candidate.keyword_index];
        const std::string& base_text = job_.config.settings.download_path;
        fs::path folder = base;
        if (job_.config.settings.create_subfolder) {
            folder /= path_from_utf8(keyword_folder_name(keyword, base_text));
        }
        const std::string file_name = image_file_name(candidate.hit, keyword, path_to_utf8(folder));
        const fs::path path = folder / path_from_utf8(file_name);

        const ApiSource source = candidate.hit.source;
        const char* id = source_id(source);
        const auto skip = [&] {
            progress_.update([&](ProgressState& s) {
                ++s.skipped;
                ++s.by_source[source].skipped;
            });
            history_.count_blocked_duplicate();
        };
        std::error_code ec;
        if (fs::exists(fs::symlink_status(path, ec))) {
            skip();
            return false;
        }

        const auto bytes = fetch_image_bytes(agent_, candidate, file_name, progress_, stop_,
                                             job_.pacing, job_.max_image_body);
        if (!bytes) {
            return true;
        }
        const std::string digest = sha256_hex(*bytes);
        if (history_.has_file_hash(digest)) {
            skip();
            log("중복", file_name + " 해시 중복 스킵", LogLevel::Warning);
            return true;
        }
        // Made again here, where the file is written: the user may have moved or deleted the
        // folder while the image came in.
        std::error_code ignored;
        fs::create_directories(folder, ignored);
        // Written under a temporary name and renamed into place, so a failed write or a program
        // closed mid-write never leaves a cut-off image under the real name (where it would
        // block the image for good as an existing file).
        if (const WriteResult written = write_file_atomic(path, *bytes); !written) {
            progress_.update([&](ProgressState& s) {
                ++s.failed;
                ++s.by_source[source].failed;
            });
            log(id, "파일 저장 실패: " + file_name + " (" + written.error + ")", LogLevel::Error);
            return true;
        }
        history_.mark_saved(id, candidate.hit.id, digest);
        credits_.push_back(
            credit_line(candidate.hit, base, path, local_time_text("%Y-%m-%d %H:%M")));
        const double elapsed = seconds_since(start_);
        progress_.update([&](ProgressState& s) {
            ++s.downloaded;
            s.total_bytes += bytes->size();
            s.elapsed_secs = elapsed;
            s.speed = s.downloaded / std::max(elapsed, 0.1);
            if (auto* k = keyword_entry(s, candidate.keyword_index)) {
                ++k->downloaded;
            }
            ++s.by_source[source].downloaded;
            s.recent_files.push_back(file_name);
            if (s.recent_files.size() > kMaxRecentFiles) {
                s.recent_files.pop_front();
            }
        });
        log(id, file_name + " (" + mebibytes_text(bytes->size()) + "MB)", LogLevel::Success);
        track_download(candidate.hit);
        return true;
    }

    // Tells the service, where it asks to be told, that a saved image was downloaded: one
    // request with the key, counted against the quota, and only to the service's own host.
    void track_download(const SearchHit& hit) {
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
        const HttpResult result = agent_.get(hit.tracking_url, key_headers(source, active->key),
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

    void finish(bool stopped) {
        std::vector<KeywordProgress> keywords;
        progress_.update([&](ProgressState& s) {
            for (auto& k : s.keywords) {
                if (k.status != KeywordStatus::Waiting) {
                    k.status = KeywordStatus::Done;
                }
            }
            keywords = s.keywords;
        });
        const bool all_sources = std::ranges::all_of(job_.use_source.values, std::identity{});
        for (const auto& k : keywords) {
            if (k.downloaded > 0) {
                history_.add_record({k.keyword, local_time_text("%Y-%m-%d %H:%M"), k.downloaded, 0,
                                     all_sources ? "전체" : "일부",
                                     job_.config.settings.download_path});
            }
        }
        // The images stay where they are; only the record of them is lost.
        if (const WriteResult saved = history_.save(job_.history_file); !saved) {
            log("시스템",
                "기록 저장 실패: " + saved.error + " (" + path_to_utf8(job_.history_file) + ")",
                LogLevel::Error);
        }
        write_credits();
        log("시스템", "다운로드 완료!", LogLevel::Success);
        const double elapsed = seconds_since(start_);
        progress_.update([&](ProgressState& s) {
            s.elapsed_secs = elapsed;
            s.status = stopped ? RunStatus::Stopped : RunStatus::Completed;
        });
    }

    // One line per image saved in this run, added to credits.csv in one piece at the end.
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
    std::vector<CreditLine> credits_;
    Clock::time_point start_;
};

}  // namespace

std::optional<std::string> fetch_image_bytes(HttpAgent& agent, const DownloadCandidate& candidate,
                                             std::string_view file_name, SharedProgress& progress,
                                             const std::atomic<bool>& stop, const Pacing& pacing,
                                             std::size_t max_body) {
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
    const std::size_t attempts = pacing.rate_limit_waits.size();
    for (std::size_t attempt = 0; attempt < attempts; ++attempt) {
        if (stop.load()) {
            return std::nullopt;
        }
        const bool last = attempt + 1 == attempts;
        HttpResult result = agent.download(candidate.hit.download_url, max_body, &stop);
        if (auto* body = std::get_if<std::string>(&result)) {
            if (!body->empty()) {
                return std::move(*body);
            }
            // Saved, an empty file would pass for an image, and its digest would then block
            // every later empty answer as a duplicate.
            if (last) {
                return give_up("다운로드 실패: empty body (" + candidate.hit.download_url + ")");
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
            pause_for(wait);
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
