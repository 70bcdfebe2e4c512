// The parts of the stand-in's interface that need no server: what a request looked like and how
// to answer one. Shared by the server and by the Windows tests' remote handle on it.
#include "standin/standin.h"

#include <algorithm>
#include <cctype>

namespace glintridge::standin {

namespace {

// Comparing the sizes first keeps std::equal from reading past the end of b. The casts are needed
// because tolower is undefined for negative values.
bool equals_ci(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

bool RecordedRequest::has_header(std::string_view name) const {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& h) { return equals_ci(h.first, name); });
}

// Returns the first match when a header was sent twice. A missing header and an empty one both
// give an empty string; has_header tells them apart.
std::string RecordedRequest::header(std::string_view name) const {
    for (const auto& h : headers) {
        if (equals_ci(h.first, name)) {
            return h.second;
        }
    }
    return {};
}

Reply Reply::with_status(int status, std::string body, std::string content_type) {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = std::move(content_type);
    return r;
}

Reply Reply::too_many_requests(int retry_after_secs) {
    Reply r = with_status(429, "Too Many Requests");
    r.headers.emplace_back("Retry-After", std::to_string(retry_after_secs));
    return r;
}

// The body is empty, so a client has only the Location header to go by.
Reply Reply::redirect(std::string location, int status) {
    Reply r = with_status(status, "");
    r.headers.emplace_back("Location", std::move(location));
    return r;
}

Reply Reply::with_body(std::string body, std::string content_type) {
    Reply r;
    r.status = 200;
    r.body = std::move(body);
    r.content_type = std::move(content_type);
    return r;
}

std::string padded_json(std::size_t size) {
    const std::string head = R"({"total":0,"pad":")";
    const std::string tail = R"("})";
    const std::size_t fixed = head.size() + tail.size();
    // Gives exactly size bytes: head and tail take 20, so a size of 100 gets 80 fill characters.
    // For a size under 20 the check stops the subtraction from wrapping, and the result is 20
    // bytes.
    return head + std::string(size > fixed ? size - fixed : 0, 'x') + tail;
}

}  // namespace glintridge::standin
