#include "api/http_agent.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

#include "support/platform.h"

namespace glintridge {

namespace {

// A time-out in seconds as a log line shows it: "30", or "0.5" for a test's short one.
std::string seconds_text(std::chrono::milliseconds time) {
    std::string text = std::to_string(time.count() / 1000);
    if (const auto ms = time.count() % 1000; ms != 0) {
        std::string fraction = std::to_string(1000 + ms).substr(1);
        fraction.erase(fraction.find_last_not_of('0') + 1);
        text += "." + fraction;
    }
    return text;
}

constexpr const char* kUserAgent = "Lumenbrook/2.0";
// Room for a typical search answer or photo before the first reallocation.
constexpr std::size_t kInitialBodyCapacity = std::size_t{512} * 1024;
// An error answer's body is read only so the connection stays usable; past this it is dropped.
constexpr std::size_t kErrorBodyDrain = std::size_t{64} * 1024;

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// What the callbacks learn about the response being received. A followed redirect starts a new
// response, so everything resets at each status line.
struct Transfer {
    CURL* easy = nullptr;
    const std::atomic<bool>* cancel = nullptr;
    std::size_t max_body = 0;
    std::string body;
    std::size_t drained = 0;
    ResponseHeaders headers;
    long status = 0;
    bool headers_done = false;
    bool has_location = false;
    bool too_large = false;
    bool first_write = true;

    // A response counts as arrived once the headers of the answer curl stops at are complete:
    // interim 1xx answers and redirects it goes on to follow do not count.
    bool response_arrived() const {
        return headers_done && status >= 200 && !(status / 100 == 3 && has_location);
    }
};

bool same_ci(char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
}

bool starts_with_ci(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), same_ci);
}

std::string_view trim_blanks(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (starts_with_ci(line, "HTTP/")) {
        const auto space = line.find(' ');
        long status = 0;
        if (space != std::string_view::npos) {
            for (std::size_t i = space + 1; i < line.size() && i < space + 4; ++i) {
                if (line[i] < '0' || line[i] > '9') {
                    break;
                }
                status = status * 10 + (line[i] - '0');
            }
        }
        t->status = status;
        t->headers_done = false;
        t->has_location = false;
        t->first_write = true;
        t->body.clear();
        t->drained = 0;
        t->headers.clear();
    } else if (line == "\r\n" || line == "\n") {
        t->headers_done = true;
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
        if (starts_with_ci(line, "location:")) {
            t->has_location = true;
        }
        t->headers.add(std::string(line.substr(0, colon)),
                       std::string(trim_blanks(line.substr(colon + 1))));
    }
    return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (t->status >= 400) {
        if (t->body.size() < kErrorBodyKept) {
            t->body.append(data, std::min(n, kErrorBodyKept - t->body.size()));
        }
        t->drained += n;
        return t->drained > kErrorBodyDrain ? 0 : n;
    }
    if (t->first_write) {
        t->first_write = false;
        curl_off_t announced = -1;
        if (curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) ==
                CURLE_OK &&
            announced > 0 && static_cast<std::uint64_t>(announced) > t->max_body) {
            t->too_large = true;
            return 0;
        }
    }
    if (n > t->max_body - t->body.size()) {
        t->too_large = true;
        return 0;
    }
    t->body.append(data, n);
    return n;
}

// Called by libcurl while a transfer runs, at least about once a second even when nothing
// arrives; a non-zero answer aborts the transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* t = static_cast<const Transfer*>(user);
    return t->cancel != nullptr && t->cancel->load() ? 1 : 0;
}

// The Korean name of what went wrong, for the failures users meet most; nothing for the rest.
const char* failure_reason(HttpFailureKind kind, long status, CURLcode rc) {
    switch (kind) {
        case HttpFailureKind::Timeout:
            return "시간 초과";
        case HttpFailureKind::Stalled:
            return "전송 멈춤";
        case HttpFailureKind::TooLarge:
            return "파일이 너무 큼";
        case HttpFailureKind::Read:
            return "수신 중단";
        case HttpFailureKind::Cancelled:
            return "취소됨";
        case HttpFailureKind::Status:
            if (status == 401 || status == 403) {
                return "접근 거부";
            }
            if (status == 404 || status == 410) {
                return "없는 주소";
            }
            if (status == 429) {
                return "요청 한도 초과";
            }
            return status >= 500 ? "서버 오류" : nullptr;
        case HttpFailureKind::NoResponse:
            break;
    }
    switch (rc) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return "서버를 찾을 수 없음";
        case CURLE_COULDNT_CONNECT:
            return "연결 거부";
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
            return "인증서 오류";
        case CURLE_SSL_CONNECT_ERROR:
            return "보안 연결 실패";
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
            return "연결 끊김";
        case CURLE_OPERATION_TIMEDOUT:
            return "시간 초과";
        default:
            return nullptr;
    }
}

HttpFailure failure(HttpFailureKind kind, long status, std::string description,
                    const std::string& secret, CURLcode rc = CURLE_OK) {
    mask_secret(description, secret);
    const char* reason = failure_reason(kind, status, rc);
    if (reason == nullptr) {
        return HttpFailure{kind, status, {}, std::move(description), {}};
    }
    return HttpFailure{kind, status, reason, reason + std::string(" - ") + description, {}};
}

bool header_is_clean(const HttpHeader& header) {
    const auto bad = [](char c) { return c == '\r' || c == '\n' || c == '\0'; };
    return std::none_of(header.name.begin(), header.name.end(), bad) &&
           std::none_of(header.value.begin(), header.value.end(), bad) &&
           header.name.find(':') == std::string::npos && !header.name.empty();
}

}  // namespace

std::optional<std::string> ResponseHeaders::find(std::string_view name) const {
    for (const auto& header : list_) {
        if (header.name.size() == name.size() &&
            std::equal(name.begin(), name.end(), header.name.begin(), same_ci)) {
            return header.value;
        }
    }
    return std::nullopt;
}

void ResponseHeaders::add(std::string name, std::string value) {
    list_.push_back({std::move(name), std::move(value)});
}

void mask_secret(std::string& text, const std::string& secret) {
    if (secret.empty()) {
        return;
    }
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3)) {
        text.replace(at, secret.size(), "***");
    }
}

struct HttpAgent::Impl {
    AgentOptions options;
    EasyHandle easy;
    char error[CURL_ERROR_SIZE] = {};

    // Settings that stay the same for every request of the agent.
    bool configure() {
        CURL* e = easy.get();
        bool ok = true;
        const auto set = [&ok](CURLcode rc) { ok = ok && rc == CURLE_OK; };
        set(curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L));
        set(curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error));
        set(curl_easy_setopt(e, CURLOPT_USERAGENT, kUserAgent));
        set(curl_easy_setopt(e, CURLOPT_HTTPGET, 1L));
        // Only HTTPS, for the first address and every redirect: addresses come from the
        // services' answers, and a plain-HTTP or file address must never be fetched.
        set(curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https"));
        set(curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
        set(curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L));
        set(curl_easy_setopt(e, CURLOPT_MAXREDIRS, options.max_redirects));
        // libcurl withholds a custom Authorization header from any other host, port or scheme
        // met on a redirect as long as this stays off.
        set(curl_easy_setopt(e, CURLOPT_UNRESTRICTED_AUTH, 0L));
        set(curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                             static_cast<long>(options.connect_timeout.count())));
        // An empty proxy also stops libcurl from reading proxy settings from the environment.
        set(curl_easy_setopt(e, CURLOPT_PROXY, ""));
        set(curl_easy_setopt(e, CURLOPT_MAXCONNECTS, 100L));
        set(curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L));
        set(curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L));
#ifdef _WIN32
        // Schannel verifies against the Windows certificate store (or the bundle given) and
        // checks revocation. Revocation is checked at best effort: a certificate without a
        // revocation list, or a revocation server out of reach, must not fail every request;
        // a certificate reported revoked still fails.
        set(curl_easy_setopt(e, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT)));
        if (!options.ca_file.empty()) {
            set(curl_easy_setopt(e, CURLOPT_CAINFO, options.ca_file.c_str()));
        }
#else
        if (!options.ca_file.empty()) {
            set(curl_easy_setopt(e, CURLOPT_CAINFO, options.ca_file.c_str()));
            set(curl_easy_setopt(e, CURLOPT_CAPATH, nullptr));
        }
#endif
        set(curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header));
        set(curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body));
        set(curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress));
        return ok;
    }
};

HttpAgent::HttpAgent(AgentOptions options) : impl_(std::make_unique<Impl>()) {
    // Once per process, before the first handle; never cleaned up because other agents of
    // later runs use it. The TLS library would otherwise write every connection's session
    // secrets, and with them the keys sent over it, to a file this variable names.
    static const CURLcode global = [] {
        remove_environment("SSLKEYLOGFILE");
        return curl_global_init(CURL_GLOBAL_DEFAULT);
    }();
    impl_->options = std::move(options);
    if (global == CURLE_OK) {
        impl_->easy.reset(curl_easy_init());
    }
    if (impl_->easy && !impl_->configure()) {
        impl_->easy.reset();
    }
}

HttpAgent::~HttpAgent() = default;

HttpResult HttpAgent::get(const std::string& url, const std::vector<HttpHeader>& headers,
                          std::size_t max_body, const std::string& secret,
                          ResponseHeaders* received) {
    return perform(url, headers, max_body, secret, received, Patience::WholeRequest, nullptr);
}

HttpResult HttpAgent::download(const std::string& url, std::size_t max_body,
                               const std::atomic<bool>* cancel) {
    return perform(url, {}, max_body, {}, nullptr, Patience::WhileFlowing, cancel);
}

HttpResult HttpAgent::perform(const std::string& url, const std::vector<HttpHeader>& headers,
                              std::size_t max_body, const std::string& secret,
                              ResponseHeaders* received, Patience patience,
                              const std::atomic<bool>* cancel) {
    if (received != nullptr) {
        received->clear();
    }
    CURL* e = impl_->easy.get();
    if (e == nullptr) {
        return failure(HttpFailureKind::NoResponse, 0,
                       "the HTTP client could not be started (" + url + ")", secret);
    }
    HeaderList list;
    for (const auto& header : headers) {
        // A line break inside a value would smuggle extra header lines into the request.
        if (!header_is_clean(header)) {
            return failure(HttpFailureKind::NoResponse, 0,
                           "header " + header.name + " has a forbidden character (" + url + ")",
                           secret);
        }
        const std::string line = header.name + ": " + header.value;
        curl_slist* grown = curl_slist_append(list.get(), line.c_str());
        if (grown == nullptr) {
            return failure(HttpFailureKind::NoResponse, 0, "out of memory (" + url + ")", secret);
        }
        (void)list.release();
        list.reset(grown);
    }

    Transfer t;
    t.easy = e;
    t.cancel = cancel;
    t.max_body = max_body;
    t.body.reserve(std::min(max_body, kInitialBodyCapacity));
    impl_->error[0] = '\0';
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    // The handle outlives this call: the list of an earlier request must not linger on it.
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, cancel != nullptr ? 0L : 1L);
    const AgentOptions& options = impl_->options;
    const bool whole = patience == Patience::WholeRequest;
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS,
                     whole ? static_cast<long>(options.timeout.count()) : 0L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, whole ? 0L : options.stall_bytes_per_second);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME,
                     whole ? 0L : static_cast<long>(options.stall_time.count()));
    const CURLcode rc = curl_easy_perform(e);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, nullptr);

    std::string where = url;
    char* effective = nullptr;
    if (curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK &&
        effective != nullptr && *effective != '\0') {
        where = effective;
    }
    const std::string reason = impl_->error[0] != '\0' ? impl_->error : curl_easy_strerror(rc);
    if (received != nullptr) {
        *received = std::move(t.headers);
    }
    // Without a limit on the whole transfer, running out of time means the low-speed limit
    // struck once the request was sent (on a new or a reused connection): the link stalled.
    // Before that the connection never came.
    long request_bytes = 0;
    const bool asked = curl_easy_getinfo(e, CURLINFO_REQUEST_SIZE, &request_bytes) == CURLE_OK &&
                       request_bytes > 0;
    const bool stalled = rc == CURLE_OPERATION_TIMEDOUT && !whole && asked;
    const auto stalled_failure = [&] {
        return failure(HttpFailureKind::Stalled, 0,
                       "transfer stalled after " + std::to_string(t.body.size()) +
                           " bytes: under " + std::to_string(options.stall_bytes_per_second) +
                           " bytes/s for " + std::to_string(options.stall_time.count()) + " s (" +
                           where + ")",
                       secret);
    };
    if (rc == CURLE_ABORTED_BY_CALLBACK) {
        return failure(HttpFailureKind::Cancelled, 0, "cancelled (" + where + ")", secret);
    }

    if (rc == CURLE_OK || t.response_arrived()) {
        if (t.status >= 400) {
            HttpFailure refused =
                failure(HttpFailureKind::Status, t.status,
                        "HTTP status " + std::to_string(t.status) + " (" + where + ")", secret);
            mask_secret(t.body, secret);
            refused.body = std::move(t.body);
            return refused;
        }
        // A redirect that names no place to go carries no answer, whatever its body holds.
        if (t.status / 100 == 3) {
            return failure(HttpFailureKind::Status, t.status,
                           "HTTP status " + std::to_string(t.status) + " without a location (" +
                               where + ")",
                           secret);
        }
        if (t.too_large) {
            return failure(
                HttpFailureKind::TooLarge, 0,
                "body larger than " + std::to_string(max_body) + " bytes (" + where + ")", secret);
        }
        if (stalled) {
            return stalled_failure();
        }
        if (rc != CURLE_OK) {
            return failure(HttpFailureKind::Read, 0,
                           "body read failed: " + reason + " (" + where + ")", secret);
        }
        return std::move(t.body);
    }
    if (stalled) {
        return stalled_failure();
    }
    if (rc == CURLE_OPERATION_TIMEDOUT) {
        return failure(HttpFailureKind::Timeout, 0,
                       "no response within " +
                           seconds_text(whole ? options.timeout : options.connect_timeout) +
                           " s (" + where + ")",
                       secret);
    }
    return failure(HttpFailureKind::NoResponse, 0, reason + " (" + where + ")", secret, rc);
}

}  // namespace glintridge
