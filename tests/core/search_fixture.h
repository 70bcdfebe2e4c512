#pragma once

#include "api/http_agent.h"
#include "api/source.h"
#include "standin/standin.h"

#include <gtest/gtest.h>

#include <string>

namespace glintridge {

// A stand-in server and an agent that trusts it, for the search client tests.
class SearchTest : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(server.running()); }

    AgentOptions agent_options() const {
        AgentOptions o;
        o.ca_file = server.ca_file();
        return o;
    }

    // "https://127.0.0.1:<port>"
    std::string origin() const { return server.url(""); }

    static standin::Options server_options() {
        standin::Options o;
        o.plain_http = true;  // to see that nothing is ever sent there
        return o;
    }

    // Declared before the agent so the agent, and its kept-alive connections, go first.
    standin::StandIn server{server_options()};
    HttpAgent agent{agent_options()};
};

inline const SearchPage* page_of(const SearchResult& result) {
    return std::get_if<SearchPage>(&result);
}

// The error message, or a marker that makes a comparison fail readably.
inline std::string error_of(const SearchResult& result) {
    const auto* message = std::get_if<std::string>(&result);
    return message != nullptr ? *message : "(a page of results)";
}

inline SearchOptions options_of(std::string image_type, std::string orientation,
                                std::uint32_t min_width, std::uint32_t min_height) {
    return SearchOptions{std::move(image_type), std::move(orientation), min_width, min_height};
}

}  // namespace glintridge
