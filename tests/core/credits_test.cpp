/*
 * Checks the credits file that records where saved images came from. A SearchHit filled from a
 * service's answer becomes a CreditLine through credit_line, credit_record turns that into one CSV
 * row, and append_credits adds rows to credits.csv in a folder. The tests follow this path from
 * single fields up to the file, and the last one goes back to the start, running searches against
 * a scripted server to see which credit fields each client extracts.
 */
#include "engine/credits.h"

#include "search_fixture.h"
#include "support/files.h"
#include "test_env.h"

#include <gtest/gtest.h>
#include <filesystem>
#include <string>
#include <vector>

namespace glintridge {
namespace {

namespace fs = std::filesystem;
using standin::Reply;

// Commas, quotes, line feeds, carriage returns and outer spaces cause quoting; inner spaces and
// Hangul do not. A quote inside a quoted field is doubled, so the \"Lens\" example gains two
// quotes around the word and one at each end of the field.
TEST(CsvField, QuotesOnlyWhatNeedsIt) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"Joey Farina", "Joey Farina"},
        {"김민준", "김민준"},
        {"Kim, Minjun", "\"Kim, Minjun\""},
        {"the \"Lens\"", "\"the \"\"Lens\"\"\""},
        {"line\nbreak", "\"line\nbreak\""},
        {"cr\rlf", "\"cr\rlf\""},
        {" padded ", "\" padded \""},
        {"https://x.test/a?b=1&c=2", "https://x.test/a?b=1&c=2"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(csv_field(in), out) << in;
    }
}

// The file column is the path below the top folder, with forward slashes. The key given to
// credit_record is masked wherever the row would show it, here in the query of the page address,
// so a credits file can be passed on without it. Each row ends in CR LF.
TEST(CreditRecord, FieldsInOrderWithKeysMasked) {
    SearchHit hit;
    hit.id = "42";
    hit.source = ApiSource::Pexels;
    hit.photographer = "Joey Farina";
    hit.photographer_url = "https://www.pexels.com/@joey";
    hit.page_url = "https://www.pexels.com/photo/42/?key=SECRET";
    const fs::path top = "/data/images";
    const CreditLine line = credit_line(hit, top, top / path_from_utf8("고양이/pexels_고양이_42.jpg"), "2026-01-02 03:04");
    EXPECT_EQ(line.file, "고양이/pexels_고양이_42.jpg");
    EXPECT_EQ(credit_record(line, {"SECRET", ""}),
              "고양이/pexels_고양이_42.jpg,Pexels,42,Joey Farina,https://www.pexels.com/@joey,"
              "https://www.pexels.com/photo/42/?key=***,Pexels License,2026-01-02 03:04,"
              "Photo by Joey Farina on Pexels\r\n");
    EXPECT_STREQ(source_license(ApiSource::Pixabay), "Pixabay Content License");
    EXPECT_STREQ(source_license(ApiSource::Unsplash), "Unsplash License");
}

// Unsplash addresses get the referral parameters, joined with ? or, when the address already has a
// query as in ?x=1, with &. The other two services' addresses stay as they are. Without a
// photographer the credit drops the "by" part instead of leaving a gap.
TEST(CreditRecord, LinksBackToUnsplashNameTheProgramAndEveryRowSaysWhoMadeIt) {
    const struct {
        ApiSource source;
        std::string photographer;
        std::string page_url;
        std::string want_page;
        std::string want_credit;
    } cases[] = {
        {ApiSource::Unsplash, "Jeff Sheldon", "https://unsplash.com/photos/eOLpJytrbsQ",
         "https://unsplash.com/photos/eOLpJytrbsQ?utm_source=GlintRidge&utm_medium=referral",
         "Photo by Jeff Sheldon on Unsplash"},
        {ApiSource::Unsplash, "", "https://unsplash.com/photos/a?x=1",
         "https://unsplash.com/photos/a?x=1&utm_source=GlintRidge&utm_medium=referral",
         "Photo on Unsplash"},
        {ApiSource::Unsplash, "A", "", "", "Photo by A on Unsplash"},
        {ApiSource::Pexels, "Joey", "https://www.pexels.com/photo/2/",
         "https://www.pexels.com/photo/2/", "Photo by Joey on Pexels"},
        {ApiSource::Pixabay, "김 작가", "https://pixabay.com/photos/3/",
         "https://pixabay.com/photos/3/", "Photo by 김 작가 on Pixabay"},
    };
    for (const auto& c : cases) {
        SearchHit hit;
        hit.source = c.source;
        hit.photographer = c.photographer;
        // Both address fields get the same input, so a single expected value checks that they are
        // treated alike.
        hit.photographer_url = c.page_url;
        hit.page_url = c.page_url;
        const CreditLine line = credit_line(hit, "/top", "/top/a.jpg", "d");
        EXPECT_EQ(line.page_url, c.want_page);
        EXPECT_EQ(line.photographer_url, c.want_page);
        EXPECT_EQ(line.credit, c.want_credit);
    }
}

// Spreadsheet programs may run a cell that begins with one of these characters as a formula, so an
// apostrophe is put in front. That happens before CSV quoting: in the =HYPERLINK row the
// apostrophe ends up inside the outer quotes. Only the first character counts, which is why
// "Anne-Marie = me" is unchanged.
TEST(CreditRecord, FieldsThatStartLikeFormulasStayText) {
    const std::pair<std::string, std::string> cases[] = {
        {"=HYPERLINK(\"https://x.test\",\"y\")", "\"'=HYPERLINK(\"\"https://x.test\"\",\"\"y\"\")\""},
        {"+1 555", "'+1 555"},
        {"-2+3", "'-2+3"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\tx", "'\tx"},
        {"\rx", "\"'\rx\""},
        {"Anne-Marie = me", "Anne-Marie = me"},
    };
    for (const auto& [name, field] : cases) {
        // The ninth field, credit, is not given and stays empty, hence the comma right before the
        // line end in the expected row.
        CreditLine line{"a.jpg", "Pixabay", "1", name, "", "", "Pixabay Content License", "d"};
        EXPECT_EQ(credit_record(line, {}),
                  "a.jpg,Pixabay,1," + field + ",,,Pixabay Content License,d,\r\n")
            << name;
    }
}

TEST(AppendCredits, HeaderOnceThenWholeRecordsAppended) {
    const fs::path dir = fs::path(::testing::TempDir()) / ("credits " + std::to_string(test_env::process_id()));
    // The folder is removed only at the end of the test, which a failed assertion skips, so
    // leftovers are cleared here too.
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path file = dir / "credits.csv";
    CreditLine a{"a.jpg", "Pixabay", "1", "A", "", "", "Pixabay Content License", "d"};
    CreditLine b{"b.jpg", "Unsplash", "x", "B, b", "", "", "Unsplash License", "d"};

    // False here means that nothing was written, not that writing failed.
    EXPECT_FALSE(append_credits(dir, {}, {}));
    EXPECT_FALSE(fs::exists(file)) << "a run that saved nothing creates no file";

    ASSERT_TRUE(append_credits(dir, {a}, {}));
    const std::string first = read_whole_file(file).value();
    EXPECT_EQ(first, credits_header() + credit_record(a, {}));
    // The literal is split after the byte order mark because a hex escape takes in every hex digit
    // that follows, and the f of "file" is one. Searching backwards from position 0 can match only
    // at the start.
    EXPECT_EQ(first.rfind("\xEF\xBB\xBF" "file,service,image_id,", 0), 0u);

    ASSERT_TRUE(append_credits(dir, {b}, {}));
    EXPECT_EQ(read_whole_file(file).value(), first + credit_record(b, {}));

    // A hand edit that dropped the last line break does not glue the next record onto it.
    ASSERT_TRUE(write_file_atomic(file, "edited"));
    ASSERT_TRUE(append_credits(dir, {a}, {}));
    EXPECT_EQ(read_whole_file(file).value(), "edited\r\n" + credit_record(a, {}));

    // An emptied file gets its header again.
    ASSERT_TRUE(write_file_atomic(file, ""));
    ASSERT_TRUE(append_credits(dir, {a}, {}));
    EXPECT_EQ(read_whole_file(file).value(), first);

    // A file begun before the credit column gains it in its header; its rows stay.
    const std::string old_row = "old.jpg,Pixabay,9,C,,,Pixabay Content License,d\r\n";
    ASSERT_TRUE(write_file_atomic(file,
                                  "\xEF\xBB\xBF"
                                  "file,service,image_id,photographer,photographer_page,"
                                  "image_page,license,date\r\n" +
                                      old_row));
    // Only the header line is replaced. The old row keeps its eight fields under the nine-column
    // header, which works because the credit column was added last.
    ASSERT_TRUE(append_credits(dir, {a}, {}));
    EXPECT_EQ(read_whole_file(file).value(), credits_header() + old_row + credit_record(a, {}));
    EXPECT_NE(credits_header().find(",date,credit\r\n"), std::string::npos);
    fs::remove_all(dir);
}

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class CreditFields : public SearchTest {};

// The clients take the credit fields from the answers; a missing or odd one is an empty cell,
// never a failed page.
TEST_F(CreditFields, ComeFromEachServicesAnswer) {
    struct Case {
        ApiSource source;
        const char* path;
        std::string body;
        std::string photographer;
        std::string photographer_url;
        std::string page_url;
    };
    // Pixabay sends no profile address, so it is built from the user name and number, with the
    // name percent-encoded as UTF-8: the space in "김 작가" becomes %20 and -7 follows. Values of the
    // wrong type, such as a list for a name or null for links, give empty text. Unsplash addresses
    // arrive here without referral parameters, since credit_line adds those later.
    const Case cases[] = {
        {ApiSource::Pixabay, "/api/",
         R"({"total":1,"hits":[{"id":195893,"pageURL":"https://pixabay.com/en/blossom-bloom-flower-195893/",
             "largeImageURL":"https://x.test/a.jpg","user_id":48777,"user":"Josch13"}]})",
         "Josch13", "https://pixabay.com/users/Josch13-48777/",
         "https://pixabay.com/en/blossom-bloom-flower-195893/"},
        {ApiSource::Pixabay, "/api/",
         R"({"total":1,"hits":[{"id":1,"user":"김 작가","user_id":7}]})", "김 작가",
         "https://pixabay.com/users/%EA%B9%80%20%EC%9E%91%EA%B0%80-7/", ""},
        {ApiSource::Pixabay, "/api/", R"({"total":1,"hits":[{"id":1,"user":null,"user_id":"x"}]})",
         "", "", ""},
        {ApiSource::Pexels, "/v1/search",
         R"({"total_results":1,"photos":[{"id":2014422,"width":3024,"height":3024,
             "url":"https://www.pexels.com/photo/brown-rocks-during-golden-hour-2014422/",
             "photographer":"Joey Farina","photographer_url":"https://www.pexels.com/@joey",
             "src":{"original":"https://x.test/a.jpeg"}}]})",
         "Joey Farina", "https://www.pexels.com/@joey",
         "https://www.pexels.com/photo/brown-rocks-during-golden-hour-2014422/"},
        {ApiSource::Pexels, "/v1/search",
         R"({"total_results":1,"photos":[{"id":1,"width":1,"height":1,"src":{},"photographer":[1],"url":null}]})",
         "", "", ""},
        {ApiSource::Unsplash, "/search/photos",
         R"({"total":1,"results":[{"id":"eOLpJytrbsQ","width":4000,"height":3000,"urls":{},
             "links":{"html":"http://unsplash.com/photos/eOLpJytrbsQ"},
             "user":{"name":"Jeff Sheldon","links":{"html":"http://unsplash.com/@ugmonk"}}}]})",
         "Jeff Sheldon", "http://unsplash.com/@ugmonk", "http://unsplash.com/photos/eOLpJytrbsQ"},
        {ApiSource::Unsplash, "/search/photos",
         R"({"total":1,"results":[{"id":"a","width":1,"height":1,"urls":{},"links":null,
             "user":{"name":null,"links":"x"}}]})",
         "", "", ""},
    };
    for (const Case& c : cases) {
        // The reply must be in place before the search asks for it, and it is set on the path that
        // the service's client requests.
        server.script(c.path, Reply::with_body(c.body));
        const std::string& key = server.keys()[c.source];
        const SearchResult result =
            search_source(c.source, agent, server.endpoint(), key, "cat", 1, {});
        const SearchPage* page = page_of(result);
        // Checked before the fields are: an odd credit value must still yield a page with its one
        // hit, not an error.
        ASSERT_NE(page, nullptr) << c.body << "\n" << error_of(result);
        ASSERT_EQ(page->hits.size(), 1u);
        const SearchHit& hit = page->hits[0];
        EXPECT_EQ(hit.photographer, c.photographer) << c.body;
        EXPECT_EQ(hit.photographer_url, c.photographer_url) << c.body;
        EXPECT_EQ(hit.page_url, c.page_url) << c.body;
    }
}

}  // namespace
}  // namespace glintridge
