#include "standin/standin.h"

#include "standin/certificates.h"
#include "support/files.h"

#include <fcntl.h>
#include <httplib.h>
#include <linux/sockios.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace glintridge::standin {

namespace {

using nlohmann::json;

// The 64-bit FNV-1a hash: each byte is XORed in, then the state is multiplied. Its result is the
// same in each run and build, which std::hash does not promise. Without the cast, a byte of 0x80
// or more could be sign-extended and change the upper bits too.
std::uint64_t fnv1a(std::string_view text) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (const char c : text) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ULL;
    }
    return h;
}

// Spreads each input bit over the whole word, so neighbouring inputs such as 1 and 2 give
// unrelated outputs. Each step can be undone, so different inputs never meet in one output; 0
// stays 0.
std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 31;
    return x;
}

// A missing parameter gives the fallback and leaves valid alone; one that is present but not a
// plain number gives the fallback and clears valid. The flag is never set to true here, so a
// caller can pass the same one through several calls and check it once.
std::uint32_t param_number(const httplib::Request& req, const char* name, std::uint32_t fallback,
                           bool& valid) {
    if (!req.has_param(name)) {
        return fallback;
    }
    const std::string text = req.get_param_value(name);
    std::uint64_t value = 0;
    // Nine digits at most, so the largest value, 999999999, fits in 32 bits.
    if (text.empty() || text.size() > 9) {
        valid = false;
        return fallback;
    }
    for (const char c : text) {
        if (c < '0' || c > '9') {
            valid = false;
            return fallback;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return static_cast<std::uint32_t>(value);
}

// Closes the socket under the TLS session with an RST. The descriptor number is handed to
// /dev/null so the server's own later writes and close land somewhere harmless.
void reset_connection(const SSL* ssl) {
    // A request over plain HTTP has no TLS session; it ends here with -1.
    const int fd = ssl != nullptr ? SSL_get_fd(ssl) : -1;
    if (fd < 0) {
        return;
    }
    // An abortive close throws away whatever still waits in the send queue, so let what was
    // written reach the peer first.
    for (int i = 0; i < 1000; ++i) {
        int unsent = 0;
        // Asks the kernel how many bytes are still in the send queue. The loop gives up after
        // about a second, so a peer that has stopped reading cannot hold the thread for good.
        if (ioctl(fd, SIOCOUTQ, &unsent) != 0 || unsent == 0) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Lingering for zero seconds turns the close into a reset instead of an orderly end.
    const linger abortive{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd >= 0) {
        // dup2 closes the socket, which sends the reset, and gives its number to /dev/null in one
        // step. A plain close would free the number for the next accepted connection, and the
        // server's own later close would then hit that one.
        dup2(null_fd, fd);
        close(null_fd);
    }
}

using Headers = std::vector<std::pair<std::string, std::string>>;

// What a service handler returns. It is kept apart from the httplib response so that handle can
// still change it from a script before anything is sent.
struct Answer {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    Headers headers;
};

Answer plain(int status, std::string body) {
    return Answer{status, std::move(body), "text/plain; charset=utf-8", {}};
}

}  // namespace

// The mutex guards the fields from stopping through windows, and listener. Options, the ports and
// ca_file are written before the threads that read them start and do not change afterwards. The
// mutex is not recursive, so a method that locks it must not be called with it held.
struct StandIn::Impl {
    Options options;
    TestPki pki;
    std::string ca_file;
    // Set only when the constructor chose the directory itself; the destructor deletes no other.
    bool own_cert_dir = false;
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    std::uint16_t port = 0;
    std::unique_ptr<httplib::Server> plain_server;
    std::thread plain_thread;
    std::uint16_t plain_port = 0;

    mutable std::mutex mu;
    // Despite its name it also signals that a request was recorded.
    std::condition_variable stop_cv;
    bool stopping = false;
    std::vector<RecordedRequest> records;
    std::vector<RecordedRequest> plain_records;
    // For each path, the replies still to give, in order, each with the number of uses left; -1
    // means without end.
    std::map<std::string, std::deque<std::pair<Reply, int>>> scripts;
    std::map<std::string, std::uint32_t> totals;
    std::map<std::string, std::string> photographers;
    // Maps "source:id" to the key whose bytes that image takes.
    std::map<std::string, std::string> shared_bytes;
    std::string tracking_origin;
    std::map<std::string, std::string> image_hosts;  // source: host name

    // One limit's current window.
    struct Window {
        std::chrono::steady_clock::time_point start;
        std::uint32_t used = 0;
        bool open = false;
    };
    // The keys are the service names, plus "pexels_hourly" for the second Pexels limit.
    std::map<std::string, Window> windows;

    // What a counted request met: the limit headers of its answer, or a refusal over a limit.
    struct Metered {
        Headers headers;
        std::optional<Answer> refusal;
    };
    std::function<void(const RecordedRequest&)> listener;

    // Sleeps unless the server is stopping; true when the whole wait passed.
    bool wait(std::chrono::milliseconds delay) {
        std::unique_lock lock(mu);
        // A newly recorded request wakes this wait too; the predicate sends it back to sleep for
        // the rest of the delay. If the server is already stopping, it returns at once.
        return !stop_cv.wait_for(lock, delay, [this] { return stopping; });
    }

    // Waits until a request on a path starting with `prefix` has been recorded; false when the
    // server stops first or 30 s pass.
    bool wait_for_request(const std::string& prefix) {
        // Requests recorded earlier count too, unless clear_requests removed them. The waiting
        // request is itself already recorded, so a prefix of its own path is met at once.
        std::unique_lock lock(mu);
        return stop_cv.wait_for(lock, std::chrono::seconds(30), [&] {
            return stopping || std::any_of(records.begin(), records.end(), [&](const auto& r) {
                       return r.path.rfind(prefix, 0) == 0;
                   });
        }) && !stopping;
    }

    // The source must be one the constructor or set_total has entered, since at() throws for
    // others.
    std::uint32_t total_of(const std::string& source) const {
        std::lock_guard lock(mu);
        return totals.at(source);
    }

    std::string photographer_of(const std::string& source, const std::string& otherwise) const {
        std::lock_guard lock(mu);
        const auto it = photographers.find(source);
        return it == photographers.end() ? otherwise : it->second;
    }

    std::string image_host(bool preview_host, std::string_view public_name,
                           const std::string& source = {}) const {
        // In this mode the address leads back to this server and always has the port. Hosts are
        // looked up by source; the Pixabay preview passes none, so set_image_host for "pixabay"
        // moves its other images but not the previews.
        if (!options.public_host_names) {
            std::lock_guard lock(mu);
            const auto it = image_hosts.find(source);
            return (it == image_hosts.end() ? "127.0.0.1" : it->second) + ":" +
                   std::to_string(port);
        }
        std::string host = preview_host ? "cdn.pixabay.com" : std::string(public_name);
        // On port 8443 "images.pexels.com" becomes "images.pexels.com:8443"; on 443, the HTTPS
        // default, it stays bare.
        return port == 443 ? host : host + ":" + std::to_string(port);
    }

    std::optional<Reply> take_script(const std::string& path) {
        std::lock_guard lock(mu);
        const auto it = scripts.find(path);
        // The queue stays in the map after its last reply is used, so it may be found empty.
        if (it == scripts.end() || it->second.empty()) {
            return std::nullopt;
        }
        // Bound by reference, so the decrement below changes the queued count. The reply is copied
        // first because pop_front destroys it. With times 2, the first call leaves 1 and the
        // second reaches 0 and drops it. An endless reply is never dropped, so replies queued
        // behind it are not reached until clear_scripts.
        auto& [reply, times] = it->second.front();
        Reply taken = reply;
        if (times > 0 && --times == 0) {
            it->second.pop_front();
        }
        return taken;
    }

    std::chrono::steady_clock::duration window_length(const RateLimit& limit) const {
        // A service's second lasts options.second here, so tests can shorten the windows: at 10 ms
        // a window of 60 ends after 600 ms.
        return options.second * limit.window;
    }

    // `name`'s window as it stands at `now` (under mu): a new one once the last has run out.
    Window& window_of(const std::string& name, const RateLimit& limit,
                      std::chrono::steady_clock::time_point now) {
        // The first use creates a window that is not open, which marks it as never started. A
        // window begins with the request that opens it, not at a round clock time, and at exactly
        // start plus length a new one begins.
        Window& w = windows[name];
        if (!w.open || now >= w.start + window_length(limit)) {
            w = Window{now, 0, true};
        }
        return w;
    }

    // What is left of a window, in the services' seconds rounded up, as a reset announces it:
    // a client that waits this long finds the window over.
    std::uint32_t seconds_left(const Window& w, const RateLimit& limit,
                               std::chrono::steady_clock::time_point now) const {
        const auto left = w.start + window_length(limit) - now;
        const auto second = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            options.second);
        // Adding a nanosecond less than one second before dividing rounds up: 1.2 s left gives 2,
        // exactly 1 s gives 1. Rounding down would tell a client to come back while the window is
        // still open.
        return static_cast<std::uint32_t>((left + second - std::chrono::nanoseconds(1)) / second);
    }

    // Counts one request of `service` against its limits.
    Metered meter(const std::string& service) {
        const auto now = std::chrono::steady_clock::now();
        const Limits& limits = options.limits;
        // Checking and counting happen under one lock, so two requests at once cannot both take
        // the last place.
        std::lock_guard lock(mu);
        Metered m;
        if (service == "pixabay") {
            const RateLimit& limit = limits.pixabay;
            // A limit of 0 switches the metering off: the request is let through, without limit
            // headers.
            if (limit.limit == 0) {
                return m;
            }
            Window& w = window_of(service, limit, now);
            // Decided before counting, and a refused request is not counted, so used never passes
            // the limit and the remaining number cannot wrap. With a limit of 100, the hundredth
            // request passes with 0 remaining and the next is refused.
            const bool full = w.used >= limit.limit;
            w.used += full ? 0 : 1;
            m.headers = {{"X-RateLimit-Limit", std::to_string(limit.limit)},
                         {"X-RateLimit-Remaining", std::to_string(limit.limit - w.used)},
                         {"X-RateLimit-Reset", std::to_string(seconds_left(w, limit, now))}};
            if (full) {
                m.refusal = Answer{429, "[ERROR 429] Too many requests",
                                   "text/plain; charset=utf-8", m.headers};
            }
        } else if (service == "pexels") {
            const RateLimit& monthly = limits.pexels;
            const RateLimit& hourly = limits.pexels_hourly;
            // Both pointers stay valid because a std::map does not move its elements when another
            // is inserted.
            Window* month = monthly.limit != 0 ? &window_of("pexels", monthly, now) : nullptr;
            Window* hour = hourly.limit != 0 ? &window_of("pexels_hourly", hourly, now) : nullptr;
            // Either limit can refuse. Both are checked before either is counted, so a refusal
            // uses up nothing, and it carries no limit headers.
            if ((month != nullptr && month->used >= monthly.limit) ||
                (hour != nullptr && hour->used >= hourly.limit)) {
                m.refusal = Answer{429, R"({"status":429,"code":"Too Many Requests"})",
                                   "application/json", {}};
                return m;
            }
            if (hour != nullptr) {
                ++hour->used;
            }
            if (month != nullptr) {
                ++month->used;
                // The reset time for Pexels is a Unix time, the current one plus the seconds left,
                // where the Pixabay branch gives just the seconds left. The headers speak of the
                // monthly limit only, so with the hourly limit alone there are none.
                const auto unix_now = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch());
                m.headers = {
                    {"X-Ratelimit-Limit", std::to_string(monthly.limit)},
                    {"X-Ratelimit-Remaining", std::to_string(monthly.limit - month->used)},
                    {"X-Ratelimit-Reset",
                     std::to_string(unix_now.count() + seconds_left(*month, monthly, now))}};
            }
        } else {
            const RateLimit& limit = limits.unsplash;
            if (limit.limit == 0) {
                return m;
            }
            // Searches and download tracking both pass "unsplash" and so draw on the same window.
            // There is no reset header in this branch.
            Window& w = window_of(service, limit, now);
            const bool full = w.used >= limit.limit;
            w.used += full ? 0 : 1;
            m.headers = {{"X-Ratelimit-Limit", std::to_string(limit.limit)},
                         {"X-Ratelimit-Remaining", std::to_string(limit.limit - w.used)}};
            if (full) {
                m.refusal = Answer{limits.unsplash_says_429 ? 429 : 403, "Rate Limit Exceeded",
                                   "text/plain; charset=utf-8", m.headers};
            }
        }
        return m;
    }

    std::string unsplash_api_origin() const {
        std::lock_guard lock(mu);
        // A tracking origin set by a test wins over both forms below.
        if (!tracking_origin.empty()) {
            return tracking_origin;
        }
        if (!options.public_host_names) {
            return "https://127.0.0.1:" + std::to_string(port);
        }
        return port == 443 ? "https://api.unsplash.com"
                           : "https://api.unsplash.com:" + std::to_string(port);
    }

    RecordedRequest record(const httplib::Request& req) {
        RecordedRequest rec;
        rec.method = req.method;
        rec.path = req.path;
        // Taken from the raw request target, so percent escapes stay as the client sent them.
        const auto q = req.target.find('?');
        if (q != std::string::npos) {
            rec.query = req.target.substr(q + 1);
        }
        // Two requests with the same client port normally came over the same connection, which
        // lets a test see reuse.
        rec.remote_port = req.remote_port;
        for (const auto& [name, value] : req.headers) {
            // httplib adds the socket addresses to the header list; they were never sent.
            if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
                name == "LOCAL_PORT") {
                continue;
            }
            rec.headers.emplace_back(name, value);
        }
        return rec;
    }

    Answer pixabay(const httplib::Request& req) {
        // The key is checked before metering, so a request with a wrong key uses up none of the
        // limit. One with a good key but bad parameters is counted.
        if (req.get_param_value("key") != options.keys[ApiSource::Pixabay]) {
            return plain(400, "[ERROR 400] Invalid or missing API key");
        }
        Metered metered = meter("pixabay");
        if (metered.refusal) {
            return *metered.refusal;
        }
        bool valid = true;
        const std::uint32_t per_page = param_number(req, "per_page", 20, valid);
        const std::uint32_t page = param_number(req, "page", 1, valid);
        if (!valid || per_page < 3 || per_page > 200) {
            return plain(400, R"([ERROR 400] "per_page" is out of valid range.)");
        }
        const std::uint32_t total = total_of("pixabay");
        // The service lets no query reach past its first 500 results.
        const std::uint32_t reachable = std::min<std::uint32_t>(total, 500);
        // Computed in 64 bits, since a nine-digit page times 200 does not fit in 32. Page 0 is
        // kept out of the subtraction, which would wrap.
        const std::uint64_t first = page < 1 ? 0 : static_cast<std::uint64_t>(page - 1) * per_page;
        // Page 1 is allowed even when nothing is reachable, so a query without results gets an
        // empty list and not an error. With 500 reachable and 200 per page, page 3 starts at 400
        // and holds 100; page 4 would start at 600 and is refused.
        if (page < 1 || (page > 1 && first >= reachable)) {
            return plain(400, R"([ERROR 400] "page" is out of valid range.)");
        }
        const std::string query = req.get_param_value("q");
        const std::string type_param = req.get_param_value("image_type");
        const std::string type = type_param == "illustration" ? "illustration"
                                 : type_param == "vector"     ? "vector/svg"
                                                              : "photo";
        const bool vertical = req.get_param_value("orientation") == "vertical";
        json hits = json::array();
        const std::string user = photographer_of("pixabay", "sample_user");
        const auto ids = catalogue(
            "pixabay", query, static_cast<std::uint32_t>(first),
            static_cast<std::uint32_t>(std::min<std::uint64_t>(per_page, reachable - first)));
        for (const auto& id : ids) {
            const std::uint32_t w = vertical ? 3456 : 6000;
            const std::uint32_t h = vertical ? 5184 : 4000;
            // The id sits between the last slash and the underscore, where image_of finds it again
            // when the image is fetched. The other two sizes follow the same pattern, so all three
            // lead to the same bytes.
            const std::string preview =
                "https://" + image_host(true, "") + "/photo/2023/04/18/09/31/" + id + "_150.jpg";
            hits.push_back({
                {"id", std::stoull(id)},
                {"pageURL", "https://pixabay.com/photos/sample-" + id + "/"},
                {"type", type},
                {"tags", query + ", nature, landscape"},
                {"previewURL", preview},
                {"previewWidth", 150},
                {"previewHeight", 100},
                {"webformatURL",
                 "https://" + image_host(false, "pixabay.com", "pixabay") + "/get/" + id + "_640.jpg"},
                {"webformatWidth", 640},
                {"webformatHeight", 427},
                {"largeImageURL",
                 "https://" + image_host(false, "pixabay.com", "pixabay") + "/get/" + id + "_1280.jpg"},
                {"imageWidth", w},
                {"imageHeight", h},
                {"imageSize", 3481201},
                {"views", 52311},
                {"downloads", 40112},
                {"collections", 1205},
                {"likes", 118},
                {"comments", 21},
                {"user_id", 2364555},
                {"user", user},
                {"userImageURL", ""},
            });
        }
        // With a total of 700 the answer says total 700 but totalHits 500.
        json body = {{"total", total}, {"totalHits", reachable}, {"hits", hits}};
        return Answer{200, body.dump(), "application/json", std::move(metered.headers)};
    }

    Answer pexels(const httplib::Request& req) {
        // Pexels takes the bare key as the header value, with no scheme word before it.
        if (req.get_header_value("Authorization") != options.keys[ApiSource::Pexels]) {
            return Answer{401,
                          R"({"code":"Unauthorized","error":"Invalid API key"})",
                          "application/json",
                          {}};
        }
        Metered metered = meter("pexels");
        if (metered.refusal) {
            return *metered.refusal;
        }
        // param_number needs the flag, but it is not looked at here: a number that cannot be read
        // counts as its default, so per_page=abc asks for 15.
        bool valid = true;
        // Pexels silently caps the page size at 80.
        const std::uint32_t per_page =
            std::min<std::uint32_t>(param_number(req, "per_page", 15, valid), 80);
        // Raising 0 to 1 keeps page - 1 from wrapping below.
        const std::uint32_t page = std::max<std::uint32_t>(param_number(req, "page", 1, valid), 1);
        const std::string query = req.get_param_value("query");
        if (query.empty()) {
            return Answer{400,
                          R"({"code":"Bad Request","error":"query is missing"})",
                          "application/json",
                          {}};
        }
        const std::uint32_t total = total_of("pexels");
        const std::uint64_t first = static_cast<std::uint64_t>(page - 1) * per_page;
        // A page past the end is empty, not an error as with Pixabay, and total - first cannot
        // wrap. A start too large for 32 bits is also past the 32-bit total, so the count is 0 and
        // the narrowed start below goes unused.
        const auto count =
            first >= total
                ? 0u
                : static_cast<std::uint32_t>(std::min<std::uint64_t>(per_page, total - first));
        const std::string host = "https://" + image_host(false, "images.pexels.com", "pexels");
        json photos = json::array();
        const std::string photographer = photographer_of("pexels", "Sample Photographer");
        for (const auto& id :
             catalogue("pexels", query, static_cast<std::uint32_t>(first), count)) {
            // The sizes differ only in what follows the question mark, which is not part of the
            // path, so each of them is served with the same bytes.
            const std::string original = host + "/photos/" + id + "/pexels-photo-" + id + ".jpeg";
            photos.push_back({
                {"id", std::stoull(id)},
                {"width", 4000},
                {"height", 6000},
                {"url", "https://www.pexels.com/photo/sample-" + id + "/"},
                {"photographer", photographer},
                {"photographer_url", "https://www.pexels.com/@sample"},
                {"photographer_id", 680589},
                {"avg_color", "#978E82"},
                {"src",
                 {
                     {"original", original},
                     {"large2x", original + "?auto=compress&cs=tinysrgb&dpr=2&h=650&w=940"},
                     {"large", original + "?auto=compress&cs=tinysrgb&h=650&w=940"},
                     {"medium", original + "?auto=compress&cs=tinysrgb&h=350"},
                     {"small", original + "?auto=compress&cs=tinysrgb&h=130"},
                     {"portrait", original + "?auto=compress&cs=tinysrgb&fit=crop&h=1200&w=800"},
                     {"landscape", original + "?auto=compress&cs=tinysrgb&fit=crop&h=627&w=1200"},
                     {"tiny", original + "?auto=compress&cs=tinysrgb&dpr=1&fit=crop&h=200&w=280"},
                 }},
                {"liked", false},
                {"alt", "Sample photo of " + query},
            });
        }
        json body = {
            {"page", page}, {"per_page", per_page}, {"photos", photos}, {"total_results", total}};
        // The link is there only while results remain. With 100 in total and 80 per page, page 1
        // has it (80 < 100) and page 2, which ends at 100, does not.
        if (first + count < total) {
            body["next_page"] =
                "https://api.pexels.com/v1/search/?page=" + std::to_string(page + 1) +
                "&per_page=" + std::to_string(per_page) + "&query=sample";
        }
        return Answer{200, body.dump(), "application/json", std::move(metered.headers)};
    }

    bool unsplash_authorised(const httplib::Request& req) const {
        // The whole header must match, including the case of "Client-ID" and the single space.
        return req.get_header_value("Authorization") == "Client-ID " + options.keys[ApiSource::Unsplash];
    }

    static Answer unsplash_unauthorised() {
        return Answer{401, R"({"errors":["OAuth error: The access token is invalid"]})",
                      "application/json", {}};
    }

    // Used in both image and tracking addresses. It follows the question mark, so the path checks
    // in image_of and tracked_photo never see it.
    static constexpr const char* kIxid = "ixid=M3w1MDQ0fDB8MXxzZWFyY2h8MQ";

    Answer unsplash(const httplib::Request& req) {
        if (!unsplash_authorised(req)) {
            return unsplash_unauthorised();
        }
        Metered metered = meter("unsplash");
        if (metered.refusal) {
            return *metered.refusal;
        }
        bool valid = true;
        const std::uint32_t per_page =
            std::min<std::uint32_t>(param_number(req, "per_page", 10, valid), 30);
        const std::uint32_t page = std::max<std::uint32_t>(param_number(req, "page", 1, valid), 1);
        const std::string query = req.get_param_value("query");
        if (query.empty()) {
            return Answer{400, R"({"errors":["query is missing"]})", "application/json", {}};
        }
        const std::uint32_t total = total_of("unsplash");
        const std::uint64_t first = static_cast<std::uint64_t>(page - 1) * per_page;
        const auto count =
            first >= total
                ? 0u
                : static_cast<std::uint32_t>(std::min<std::uint64_t>(per_page, total - first));
        const std::string host = "https://" + image_host(false, "images.unsplash.com", "unsplash");
        json results = json::array();
        const std::string name = photographer_of("unsplash", "Sample");
        const std::string api_origin = unsplash_api_origin();
        // Counts within the page. Result 0 has both descriptions, 1 lacks the first, 2 lacks the
        // second, and 3 has both again, so a page of three already shows each shape.
        std::uint32_t n = 0;
        for (const auto& id :
             catalogue("unsplash", query, static_cast<std::uint32_t>(first), count)) {
            // This already holds a question mark, so what is added to it must begin with an
            // ampersand.
            const std::string raw = host + "/photo-" + id + "?" + kIxid;
            const std::string base = raw + "&ixlib=rb-4.0.3";
            // Real answers mix the three shapes of the two descriptions.
            json description = n % 3 == 1 ? json(nullptr) : json("A view of " + query);
            json alt = n % 3 == 2 ? json(nullptr) : json(query + " in soft light");
            ++n;
            results.push_back({
                {"id", id},
                {"slug", "sample-" + id},
                {"created_at", "2023-05-01T10:15:32Z"},
                {"updated_at", "2024-01-09T04:40:11Z"},
                {"promoted_at", nullptr},
                {"width", 5472},
                {"height", 3648},
                {"color", "#a6c0d9"},
                {"blur_hash", "LKO2?U%2Tw=w]~RBVZRi};RPxuwH"},
                {"description", description},
                {"alt_description", alt},
                {"breadcrumbs", json::array()},
                {"urls",
                 {
                     {"raw", raw},
                     {"full", base + "&q=85&fm=jpg&crop=entropy&cs=srgb"},
                     {"regular", base + "&q=80&w=1080&fm=jpg&crop=entropy&cs=tinysrgb&fit=max"},
                     {"small", base + "&q=80&w=400&fm=jpg&crop=entropy&cs=tinysrgb&fit=max"},
                     {"thumb", base + "&q=80&w=200&fm=jpg&crop=entropy&cs=tinysrgb&fit=max"},
                     {"small_s3",
                      "https://s3.us-west-2.amazonaws.com/images.unsplash.com/"
                      "small/photo-" +
                          id},
                 }},
                {"links",
                 {{"self", "https://api.unsplash.com/photos/" + id},
                  {"html", "https://unsplash.com/photos/" + id},
                  {"download", "https://unsplash.com/photos/" + id + "/download"},
                  {"download_location",
                   api_origin + "/photos/" + id + "/download?" + kIxid}}},
                {"likes", 42},
                {"liked_by_user", false},
                {"current_user_collections", json::array()},
                {"sponsorship", nullptr},
                {"user",
                 {{"id", "QV5S1rtoUJ0"},
                  {"username", "sample"},
                  {"name", name},
                  {"links",
                   {{"self", "https://api.unsplash.com/users/sample"},
                    {"html", "https://unsplash.com/@sample"}}}}},
                {"tags", json::array({{{"type", "search"}, {"title", query}}})},
            });
        }
        // total_pages is rounded up: 45 results at 10 per page give 54 / 10 = 5 pages. The max
        // keeps a per_page of 0 from dividing by zero.
        json body = {{"total", total},
                     {"total_pages", (total + per_page - 1) / std::max<std::uint32_t>(per_page, 1)},
                     {"results", results}};
        return Answer{200, body.dump(), "application/json", std::move(metered.headers)};
    }

    // The download tracking Unsplash asks for: counted like a search, answered with the
    // image's address.
    Answer unsplash_download(const httplib::Request& req, const std::string& id) {
        if (!unsplash_authorised(req)) {
            return unsplash_unauthorised();
        }
        Metered metered = meter("unsplash");
        if (metered.refusal) {
            return *metered.refusal;
        }
        // The id is echoed without a look at the catalogue, so tracking works for ids no search
        // has returned.
        const json body = {{"url", "https://" + image_host(false, "images.unsplash.com", "unsplash") +
                                       "/photo-" + id + "?" + kIxid}};
        return Answer{200, body.dump(), "application/json", std::move(metered.headers)};
    }

    // The photo id of an Unsplash tracking path "/photos/<id>/download".
    static std::optional<std::string> tracked_photo(const std::string& path) {
        constexpr std::string_view head = "/photos/";
        constexpr std::string_view tail = "/download";
        // The length test comes first and demands at least one character between head and tail; it
        // also keeps the compare position from wrapping on a short path. "/photos/abc/download"
        // has 20 characters, 17 of them fixed, which leaves "abc".
        if (path.size() <= head.size() + tail.size() || path.rfind(head, 0) != 0 ||
            path.compare(path.size() - tail.size(), tail.size(), tail) != 0) {
            return std::nullopt;
        }
        std::string id = path.substr(head.size(), path.size() - head.size() - tail.size());
        // A further slash means the middle is not a single id.
        if (id.find('/') != std::string::npos) {
            return std::nullopt;
        }
        return id;
    }

    // (source, id) of an image address, or nothing when the path names no image.
    static std::optional<std::pair<std::string, std::string>> image_of(const std::string& path) {
        const auto last = path.substr(path.rfind('/') + 1);
        if (path.rfind("/get/", 0) == 0 || path.rfind("/photo/", 0) == 0) {
            // "/get/12345_640.jpg" gives 12345. A name without an underscore, or with nothing
            // before it, names no image.
            const auto cut = last.find('_');
            if (cut != std::string::npos && cut > 0) {
                return std::make_pair(std::string("pixabay"), last.substr(0, cut));
            }
        } else if (path.rfind("/photos/", 0) == 0) {
            // Skips the 8 characters of "/photos/"; the id runs to the next slash, and the file
            // name after it is not checked.
            const auto rest = path.substr(8);
            const auto slash = rest.find('/');
            if (slash != std::string::npos && slash > 0) {
                return std::make_pair(std::string("pexels"), rest.substr(0, slash));
            }
        } else if (path.rfind("/photo-", 0) == 0 && path.size() > 7) {
            // Everything after the 7 characters of "/photo-" is the id, because Unsplash ids may
            // themselves contain dashes and underscores.
            return std::make_pair(std::string("unsplash"), path.substr(7));
        }
        return std::nullopt;
    }

    std::vector<std::string> catalogue(std::string_view source, std::string_view query,
                                       std::uint32_t first, std::uint32_t count) const {
        // An id depends only on source, query and position, so pages fit together whatever their
        // size: position 25 has the same id on page 2 of 20 and on page 3 of 10.
        const std::uint64_t seed = fnv1a(query);
        std::vector<std::string> ids;
        ids.reserve(count);
        for (std::uint64_t i = first; i < static_cast<std::uint64_t>(first) + count; ++i) {
            if (source == "pixabay") {
                // The query picks a five-digit prefix and the position fills the last five digits:
                // prefix 12345 at position 7 gives 1234500007. Queries whose hashes agree on the
                // prefix share ids.
                ids.push_back(std::to_string((seed % 90000 + 10000) * 100000 + i));
            } else if (source == "pexels") {
                // The same scheme with a four-digit prefix and six digits for the position.
                ids.push_back(std::to_string((seed % 9000 + 1000) * 1000000 + i));
            } else {
                static constexpr char alphabet[] =
                    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
                // Mixing the position before and after joining it with the seed gives neighbouring
                // results unrelated ids.
                std::uint64_t bits = mix(seed ^ mix(i + 1));
                std::string id;
                for (int k = 0; k < 11; ++k) {
                    // The alphabet has 64 characters, so six bits always pick a valid one.
                    id += alphabet[bits & 63];
                    // Ten characters use 60 of the 64 bits, so the word is mixed afresh before the
                    // eleventh.
                    bits = k == 9 ? mix(bits + i) : bits >> 6;
                }
                ids.push_back(id);
            }
        }
        return ids;
    }

    std::string bytes_of(std::string_view source, std::string_view id) const {
        std::string key = std::string(source) + ":" + std::string(id);
        {
            std::lock_guard lock(mu);
            // Looked up once only: if the image it points to has itself been given another's
            // bytes, that is not followed.
            const auto it = shared_bytes.find(key);
            if (it != shared_bytes.end()) {
                key = it->second;
            }
        }
        // A JPEG frame around noise seeded by the image key: distinct per image, same every run.
        std::uint64_t state = fnv1a(key);
        // Between 1500 and 4499 bytes, with two more for the end marker.
        const std::size_t size = 1500 + state % 3000;
        // The length is given because the header contains zero bytes, at the first of which a
        // plain C string would end.
        std::string bytes =
            std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20);
        bytes.reserve(size + 2);
        while (bytes.size() < size) {
            // The constant keeps the state moving even from 0, which mix alone would map to 0 for
            // ever.
            state = mix(state + 0x9e3779b97f4a7c15ULL);
            bytes.push_back(static_cast<char>(state & 0xFF));
        }
        bytes += "\xFF\xD9";
        return bytes;
    }

    Answer normal_answer(const httplib::Request& req) {
        // The path alone picks the service, since all the host names lead to this one server. The
        // match is exact, so the slash at the end counts.
        if (req.path == "/api/") {
            return pixabay(req);
        }
        if (req.path == "/v1/search") {
            return pexels(req);
        }
        if (req.path == "/search/photos") {
            return unsplash(req);
        }
        // Must come before image_of, which would take "/photos/abc/download" for a Pexels image
        // with the id "abc".
        if (const auto id = tracked_photo(req.path)) {
            return unsplash_download(req, *id);
        }
        // Images need no key and are not counted against a limit.
        if (const auto image = image_of(req.path)) {
            return Answer{200, bytes_of(image->first, image->second), "image/jpeg", {}};
        }
        return plain(404, "Not Found");
    }

    // Records and answers normally: a client that follows a plain address gets what it asked
    // for, so only the record tells that it went there.
    void handle_plain(const httplib::Request& req, httplib::Response& res) {
        RecordedRequest rec = record(req);
        {
            // Kept in a list of its own, so wait_for_request and clear_requests do not touch
            // these. Scripts and the listener are not used here, but normal_answer counts against
            // the same rate windows as the HTTPS server.
            std::lock_guard lock(mu);
            plain_records.push_back(std::move(rec));
        }
        Answer answer = normal_answer(req);
        res.status = answer.status;
        for (const auto& [name, value] : answer.headers) {
            res.set_header(name, value);
        }
        res.set_content(answer.body, answer.content_type);
    }

    bool start_plain() {
        plain_server = std::make_unique<httplib::Server>();
        plain_server->new_task_queue = [] { return new httplib::ThreadPool(2); };
        plain_server->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            handle_plain(req, res);
        });
        // Binding apart from listening makes the port known before the thread starts.
        const int bound = plain_server->bind_to_any_port("127.0.0.1");
        if (bound <= 0) {
            return false;
        }
        plain_port = static_cast<std::uint16_t>(bound);
        plain_thread = std::thread([this] { plain_server->listen_after_bind(); });
        while (!plain_server->is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    void handle(const httplib::Request& req, httplib::Response& res) {
        const RecordedRequest rec = record(req);
        std::function<void(const RecordedRequest&)> notify;
        {
            std::lock_guard lock(mu);
            records.push_back(rec);
            // Copied under the lock and called after it is released, so a listener may use StandIn
            // methods that take the same mutex.
            notify = listener;
        }
        // Wakes handlers that wait for this path in wait_for_request.
        stop_cv.notify_all();
        if (notify) {
            notify(rec);
        }
        // Taken before the waits below, so a reply is used up when its request arrives and not
        // when it is answered.
        const std::optional<Reply> reply = take_script(rec.path);
        if (reply && !reply->after_path.empty() && !wait_for_request(reply->after_path)) {
            reset_connection(req.ssl);
            return;
        }
        // A scripted status and body replace the normal answer whole; it is not built then,
        // since a full search page costs seconds in a loaded sanitizer build.
        Answer answer = reply && reply->status != 0 && reply->body ? Answer{} : normal_answer(req);
        // A script with both status and body skips normal_answer and so uses up no rate limit. One
        // that sets only headers, a delay or a cut keeps the normal answer and is counted.
        if (reply) {
            if (reply->status != 0) {
                answer.status = reply->status;
            }
            if (reply->body) {
                answer.body = *reply->body;
                answer.content_type = reply->content_type;
            }
            // Added after the headers of the normal answer, not in place of them.
            answer.headers.insert(answer.headers.end(), reply->headers.begin(),
                                  reply->headers.end());
            // Comes before the cut, so a script can ask for a reset after a delay. If the server
            // stops during the delay, the client gets a reset too.
            if (reply->delay.count() > 0 && !wait(reply->delay)) {
                reset_connection(req.ssl);
                return;
            }
            if (reply->cut == Reply::Cut::ResetBeforeAnswer) {
                reset_connection(req.ssl);
                return;
            }
        }
        res.status = answer.status;
        for (const auto& [name, value] : answer.headers) {
            res.set_header(name, value);
        }
        const bool slow = reply && (reply->trickle_bytes > 0 || reply->endless);
        // With nothing special asked for, the whole body is handed over at once.
        if (!reply || (reply->cut == Reply::Cut::None && reply->delay_in_body.count() == 0 &&
                       !reply->chunked && !slow)) {
            res.set_content(answer.body, answer.content_type);
            return;
        }
        // The providers below run after this method has returned, so each holds the body through a
        // shared pointer. They also copy the other values they need, because reply is a local.
        auto body = std::make_shared<const std::string>(std::move(answer.body));
        // Tested first, so a trickled or endless reply ignores chunked, delay_in_body and the cuts
        // inside the body.
        if (slow) {
            // An endless reply without a trickle size sends the whole body each time.
            const std::size_t piece =
                reply->trickle_bytes > 0 ? reply->trickle_bytes : body->size();
            const auto pause = reply->trickle_pause;
            // An empty body cannot be repeated, so it ends at once.
            const bool endless = reply->endless && !body->empty();
            res.set_chunked_content_provider(
                answer.content_type,
                [this, body, piece, pause, endless](std::size_t offset, httplib::DataSink& sink) {
                    if (!endless && offset >= body->size()) {
                        sink.done();
                        return true;
                    }
                    // The first piece goes out without a pause. Returning false makes httplib drop
                    // the connection.
                    if (offset > 0 && pause.count() > 0 && !wait(pause)) {
                        return false;
                    }
                    // The offset counts all bytes sent, so the remainder finds the place in the
                    // repeated body. With 10 bytes and pieces of 4, the writes are 4, 4 and 2; an
                    // endless reply then starts again at 0.
                    const std::size_t at = offset % std::max<std::size_t>(body->size(), 1);
                    return sink.write(body->data() + at, std::min(piece, body->size() - at));
                });
            return;
        }
        if (reply->chunked) {
            res.set_chunked_content_provider(answer.content_type, [body](std::size_t offset,
                                                                         httplib::DataSink& sink) {
                constexpr std::size_t kChunk = std::size_t{64} * 1024;
                if (offset >= body->size()) {
                    sink.done();
                    return true;
                }
                return sink.write(body->data() + offset, std::min(kChunk, body->size() - offset));
            });
            return;
        }
        // The first write ends exactly here, so the next call arrives with offset equal to half
        // and the pause and cut happen once. Of a 1000-byte body, 500 bytes are sent first.
        const std::size_t half = body->size() / 2;
        const Reply::Cut cut = reply->cut;
        const auto pause = reply->delay_in_body;
        const SSL* ssl = req.ssl;
        // The full length is announced beforehand, so a client can tell from the missing bytes
        // that the body was cut.
        res.set_content_provider(body->size(), answer.content_type,
                                 [this, body, half, cut, pause, ssl](
                                     std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     if (offset < half) {
                                         return sink.write(body->data() + offset, half - offset);
                                     }
                                     if (offset == half) {
                                         if (pause.count() > 0 && !wait(pause)) {
                                             return false;
                                         }
                                         // The connection ends in the ordinary way here, whereas
                                         // ResetInBody ends it with a reset.
                                         if (cut == Reply::Cut::TruncateBody) {
                                             return false;
                                         }
                                         if (cut == Reply::Cut::ResetInBody) {
                                             reset_connection(ssl);
                                             return false;
                                         }
                                     }
                                     return sink.write(body->data() + offset,
                                                       body->size() - offset);
                                 });
    }
};

StandIn::StandIn(Options options) : impl_(std::make_unique<Impl>()) {
    Impl& s = *impl_;
    s.options = std::move(options);
    // Filled before any thread starts, and total_of needs all three entries.
    s.totals = {{"pixabay", s.options.totals.pixabay},
                {"pexels", s.options.totals.pexels},
                {"unsplash", s.options.totals.unsplash}};
    // 127.0.0.1 also as a name: libcurl's Schannel back end, checking a server against a CA
    // file (the Windows tests), matches the host against the certificate's DNS names only.
    s.pki = make_test_pki({"localhost", "127.0.0.1", "pixabay.com", "cdn.pixabay.com",
                           "api.pexels.com", "images.pexels.com", "api.unsplash.com",
                           "images.unsplash.com"},
                          {"127.0.0.1"});
    // This and the other early returns leave the HTTPS thread unstarted, which is how running()
    // comes to report false.
    if (!s.pki.server_cert) {
        return;
    }
    std::filesystem::path dir = s.options.cert_dir;
    if (dir.empty()) {
        // A random name keeps servers that run at the same time out of each other's directories.
        unsigned char random[8];
        RAND_bytes(random, sizeof random);
        char name[40];
        std::snprintf(name, sizeof name, "glintridge-standin-%02x%02x%02x%02x%02x%02x%02x%02x",
                      random[0], random[1], random[2], random[3], random[4], random[5], random[6],
                      random[7]);
        std::error_code ec;
        dir = std::filesystem::temp_directory_path(ec) / name;
        s.own_cert_dir = true;
    }
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const auto ca_path = dir / "ca.pem";
    if (!write_file_atomic(ca_path, s.pki.ca_pem())) {
        return;
    }
    s.ca_file = path_to_utf8(ca_path);

    s.server =
        std::make_unique<httplib::SSLServer>(s.pki.server_cert.get(), s.pki.server_key.get());
    if (!s.server->is_valid()) {
        return;
    }
    s.server->set_keep_alive_timeout(s.options.keep_alive.count());
    // The services keep a connection open for many requests; httplib's default closes it after
    // five, which would hide a client that fails to reuse connections.
    s.server->set_keep_alive_max_count(1000);
    // Each open connection holds a worker thread while it idles. A run keeps one connection
    // per host name (three API hosts, three image hosts) and tests open a few more. httplib
    // owns the queue it is handed.
    s.server->new_task_queue = [] { return new httplib::ThreadPool(16); };
    // Headers and body go out in separate writes; with Nagle on, the body would wait for the
    // client's delayed ACK (about 40 ms) on every request.
    s.server->set_tcp_nodelay(true);
    s.server->Get(
        ".*", [&s](const httplib::Request& req, httplib::Response& res) { s.handle(req, res); });
    // Port 0 lets the system pick a free one; the number it chose is stored for the addresses in
    // the answers.
    if (s.options.port == 0) {
        const int port = s.server->bind_to_any_port("127.0.0.1");
        if (port <= 0) {
            return;
        }
        s.port = static_cast<std::uint16_t>(port);
    } else {
        if (!s.server->bind_to_port("127.0.0.1", s.options.port)) {
            return;
        }
        s.port = s.options.port;
    }
    // Done before the HTTPS thread starts, so a failure here also leaves running() false.
    if (s.options.plain_http && !s.start_plain()) {
        return;
    }
    // Capturing s by reference works because Impl lives on the heap at a fixed address, and the
    // destructor joins the thread before Impl goes.
    s.thread = std::thread([&s] { s.server->listen_after_bind(); });
    // stop() is a no-op until the listening loop runs, so wait for it before anyone can stop.
    while (!s.server->is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

StandIn::~StandIn() {
    {
        // Setting the flag under the lock keeps a handler that has just checked it from missing
        // the wake-up and sleeping out its delay. Handlers must be woken before the joins below,
        // which wait for them to finish.
        std::lock_guard lock(impl_->mu);
        impl_->stopping = true;
    }
    impl_->stop_cv.notify_all();
    if (impl_->thread.joinable()) {
        impl_->server->stop();
        impl_->thread.join();
    }
    if (impl_->plain_thread.joinable()) {
        impl_->plain_server->stop();
        impl_->plain_thread.join();
    }
    // ca.pem lies directly in the directory made for it, so its parent is what has to go.
    if (impl_->own_cert_dir && !impl_->ca_file.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(path_from_utf8(impl_->ca_file).parent_path(), ec);
    }
}

bool StandIn::running() const {
    // The thread exists only after the whole constructor has succeeded.
    return impl_->thread.joinable();
}

std::uint16_t StandIn::port() const {
    return impl_->port;
}

const std::string& StandIn::ca_file() const {
    return impl_->ca_file;
}

const Keys& StandIn::keys() const {
    return impl_->options.keys;
}

Endpoint StandIn::endpoint() const {
    return Endpoint{"127.0.0.1", impl_->port};
}

Endpoints StandIn::endpoints() const {
    return Endpoints{endpoint(), endpoint(), endpoint()};
}

// The host has to be one of the certificate's names for a client that checks it, such as
// "localhost" or "api.pexels.com".
std::string StandIn::url(std::string_view path_and_query, std::string_view host) const {
    return "https://" + std::string(host) + ":" + std::to_string(impl_->port) +
           std::string(path_and_query);
}

void StandIn::set_total(std::string_view source, std::uint32_t total) {
    std::lock_guard lock(impl_->mu);
    // Counts from the next search on; catalogue has no stored list that would need to be rebuilt.
    impl_->totals[std::string(source)] = total;
}

void StandIn::set_photographer(std::string_view source, std::string_view name) {
    std::lock_guard lock(impl_->mu);
    impl_->photographers[std::string(source)] = std::string(name);
}

void StandIn::share_image_bytes(std::string_view source, std::string_view id,
                                std::string_view same_as) {
    std::lock_guard lock(impl_->mu);
    // Both keys get the same source, so bytes are shared only within one service.
    impl_->shared_bytes[std::string(source) + ":" + std::string(id)] =
        std::string(source) + ":" + std::string(same_as);
}

// Has an effect only when public_host_names is off, since image_host looks here in no other case.
void StandIn::set_image_host(std::string_view source, std::string host) {
    std::lock_guard lock(impl_->mu);
    impl_->image_hosts[std::string(source)] = std::move(host);
}

// An empty origin brings back the default address.
void StandIn::set_tracking_origin(std::string origin) {
    std::lock_guard lock(impl_->mu);
    impl_->tracking_origin = std::move(origin);
}

std::string StandIn::image_bytes(std::string_view source, std::string_view id) const {
    // The same function serves the images, so a test can compare a download with this byte for
    // byte.
    return impl_->bytes_of(source, id);
}

std::vector<std::string> StandIn::catalogue_ids(std::string_view source, std::string_view query,
                                                std::uint32_t first, std::uint32_t count) const {
    return impl_->catalogue(source, query, first, count);
}

void StandIn::script(std::string path, Reply reply, int times) {
    // A queued count of 0 would never be used up in take_script and would act as endless.
    if (times == 0) {
        return;
    }
    std::lock_guard lock(impl_->mu);
    // Added at the end, so earlier scripts for the path are used up first. Any negative count
    // becomes -1, for no end.
    impl_->scripts[std::move(path)].emplace_back(std::move(reply), times < 0 ? -1 : times);
}

void StandIn::clear_scripts() {
    std::lock_guard lock(impl_->mu);
    impl_->scripts.clear();
}

std::vector<RecordedRequest> StandIn::requests() const {
    std::lock_guard lock(impl_->mu);
    return impl_->records;
}

void StandIn::clear_requests() {
    // Also makes wait_for_request forget earlier requests. Plain records, scripts and rate windows
    // stay.
    std::lock_guard lock(impl_->mu);
    impl_->records.clear();
}

// Of use only when options.plain_http started the second server; otherwise the port is 0.
std::string StandIn::plain_url(std::string_view path_and_query) const {
    return "http://127.0.0.1:" + std::to_string(impl_->plain_port) + std::string(path_and_query);
}

std::vector<RecordedRequest> StandIn::plain_requests() const {
    std::lock_guard lock(impl_->mu);
    return impl_->plain_records;
}

void StandIn::on_request(std::function<void(const RecordedRequest&)> listener) {
    std::lock_guard lock(impl_->mu);
    // Takes effect with the next recorded request. A handler that has already copied the old
    // listener may still be running it after this returns, so what that one refers to must live
    // on.
    impl_->listener = std::move(listener);
}

}  // namespace glintridge::standin
