#include "api/source.h"

#include <gtest/gtest.h>

#include <string>

namespace glintridge {
namespace {

TEST(ApiSourceTest, IdentifiersAndDisplayNamesInSearchOrder) {
    const struct {
        ApiSource source;
        const char* id;
        const char* name;
    } rows[] = {{ApiSource::Pixabay, "pixabay", "Pixabay"},
                {ApiSource::Pexels, "pexels", "Pexels"},
                {ApiSource::Unsplash, "unsplash", "Unsplash"}};
    ASSERT_EQ(kAllSources.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(kAllSources[i], rows[i].source);
        EXPECT_STREQ(source_id(rows[i].source), rows[i].id);
        EXPECT_STREQ(source_display_name(rows[i].source), rows[i].name);
        EXPECT_EQ(source_from_id(rows[i].id), rows[i].source);
    }
    EXPECT_EQ(source_from_id("Pixabay"), std::nullopt);
    EXPECT_EQ(source_from_id(""), std::nullopt);
}

TEST(ApiSourceTest, EndpointOfEachSource) {
    const Endpoints endpoints;
    EXPECT_EQ(source_endpoint(endpoints, ApiSource::Pixabay).host, "pixabay.com");
    EXPECT_EQ(source_endpoint(endpoints, ApiSource::Pexels).host, "api.pexels.com");
    EXPECT_EQ(source_endpoint(endpoints, ApiSource::Unsplash).host, "api.unsplash.com");
}

TEST(EncodeQueryTest, KeepsUnreservedAndEncodesEveryOtherByte) {
    const struct {
        std::string in;
        std::string out;
    } rows[] = {
        {"cat", "cat"},
        {"AZaz09-._~", "AZaz09-._~"},
        {"living room", "living+room"},
        {"고양이", "%EA%B3%A0%EC%96%91%EC%9D%B4"},
        {"a+b&c=d/e?f#g%", "a%2Bb%26c%3Dd%2Fe%3Ff%23g%25"},
        {"  ", "++"},
        {"\t\n", "%09%0A"},
        {std::string("\x00\xff", 2), "%00%FF"},
        {"", ""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(encode_query(row.in), row.out) << row.in;
    }
}

TEST(MapOrientationTest, AllIsNoParameterOthersMappedOrPassedOn) {
    EXPECT_EQ(map_orientation("all"), std::nullopt);
    EXPECT_EQ(map_orientation("horizontal"), "landscape");
    EXPECT_EQ(map_orientation("vertical"), "portrait");
    EXPECT_EQ(map_orientation("squarish"), "squarish");
    EXPECT_EQ(map_orientation("All"), "All");
    EXPECT_EQ(map_orientation(""), "");
}

TEST(TrimKeyTest, RemovesSurroundingWhiteSpaceOnly) {
    const struct {
        const char* in;
        const char* out;
    } rows[] = {
        {"abc", "abc"}, {"  abc  ", "abc"}, {"\tab c\r\n", "ab c"}, {"   ", ""},
        {"", ""},       {"\n\v\f", ""},     {" a-b_c ", "a-b_c"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(trim_key(row.in), row.out) << row.in;
    }
}

TEST(ToValidUtf8Test, ReplacesEachIllFormedSequenceOnce) {
    const std::string r = "\xEF\xBF\xBD";
    const struct {
        std::string in;
        std::string out;
    } rows[] = {
        {"plain", "plain"},
        {"고양이 🐱", "고양이 🐱"},
        {"a\xFF"
         "b",
         "a" + r + "b"},
        {"\xC0\xAF", r + r},                  // overlong
        {"\xED\xA0\x80", r + r + r},          // surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},  // past U+10FFFF
        {"\xEA\xB3", r},                      // cut at the end
        {"\xEA\xB3"
         "x",
         r + "x"},            // cut before an ASCII byte
        {"\x80\x80", r + r},  // lone continuation bytes
        {std::string("\x00", 1), std::string("\x00", 1)},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(to_valid_utf8(row.in), row.out);
    }
}

TEST(ServiceUrlTest, LeavesOutTheDefaultPort) {
    EXPECT_EQ(service_url(Endpoint{"pixabay.com"}, "/api/", "q=a"), "https://pixabay.com/api/?q=a");
    EXPECT_EQ(service_url(Endpoint{"127.0.0.1", 8443}, "/v1/search", "query=a"),
              "https://127.0.0.1:8443/v1/search?query=a");
}

}  // namespace
}  // namespace glintridge
