/*
 * Exercises the cache of search answers on disk: lookup by request, expiry after a day, removal of
 * damaged files, pruning by age and size, and replacement. The fixture gives each test its own
 * folder and lists the files in it, because removal shows there and not just in a failed lookup.
 * Times are passed to the cache as offsets from a fixed t0, so a day passes without waiting.
 */
#include "store/search_cache.h"

#include "support/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace glintridge {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = SearchCache::Clock;

// The count begins with the digit 1, which the damage cases rely on when they search for "saved 1"
// and replace that digit.
const Clock::time_point t0 = Clock::time_point(std::chrono::seconds(1'700'000'000));

class SearchCacheTest : public testing::Test {
  protected:
    // Clears what an earlier run left and does not create the folder, so making it is left to the
    // cache. The last part of the path has a space and Korean letters to cover names outside
    // ASCII.
    void SetUp() override {
        folder = fs::path(testing::TempDir()) /
                 (std::string("cache_") +
                  testing::UnitTest::GetInstance()->current_test_info()->name()) /
                 path_from_utf8("검색 캐시");
        fs::remove_all(folder.parent_path());
    }

    // A folder that is missing or cannot be read gives an empty list instead of an exception. The
    // order of the paths is unspecified.
    std::vector<fs::path> files() const {
        std::vector<fs::path> out;
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            out.push_back(it->path());
        }
        return out;
    }

    // The check does not stop the test, so with no file an empty path is returned rather than
    // reading the front of an empty list.
    fs::path only_file() const {
        const auto all = files();
        EXPECT_EQ(all.size(), 1u);
        return all.empty() ? fs::path() : all.front();
    }

    fs::path folder;
};

// The age limit is exclusive: 23 h 59 min still finds the answer, exactly 24 h does not. The last
// lookup goes back to t0, where the entry would be fresh again if the expired find had merely
// skipped it.
TEST_F(SearchCacheTest, AnAnswerIsUsedForADayAndNotAfter) {
    SearchCache cache(folder);
    EXPECT_EQ(cache.find("pixabay?q=cat&page=1", t0), std::nullopt);
    ASSERT_TRUE(cache.store("pixabay?q=cat&page=1", R"({"hits":[]})", t0));
    EXPECT_EQ(cache.find("pixabay?q=cat&page=1", t0 + 23h + 59min), R"({"hits":[]})");
    EXPECT_EQ(cache.find("pixabay?q=cat&page=2", t0), std::nullopt);
    EXPECT_EQ(cache.find("pexels?q=cat&page=1", t0), std::nullopt);
    EXPECT_EQ(cache.find("pixabay?q=cat&page=1", t0 + 24h), std::nullopt);
    // Found expired, it is gone for good.
    EXPECT_TRUE(files().empty());
    EXPECT_EQ(cache.find("pixabay?q=cat&page=1", t0), std::nullopt);
}

TEST_F(SearchCacheTest, ADamagedEntryIsRemovedAndNeverUsed) {
    const std::string key = "unsplash?query=%EA%B3%A0&page=1&per_page=30";
    const std::string body = R"({"total":3,"results":[{"id":"abc"}]})";
    const struct {
        const char* name;
        // Takes the text of a good entry file and returns the text to write in its place.
        std::function<std::string(std::string)> damage;
    } cases[] = {
        {"cut short", [](std::string t) { return t.substr(0, t.size() - 5); }},
        {"a byte of the body changed",
         [](std::string t) {
             // Flips one bit and keeps the length, so a check of the size alone would not notice
             // it.
             t[t.size() - 3] ^= 1;
             return t;
         }},
        {"empty", [](std::string) { return std::string(); }},
        {"another format", [](std::string t) { return "{" + t; }},
        {"saved in the future",
         [](std::string t) {
             // The digit sits six characters into "saved 1". Raising it from 1 to 2 puts the saved
             // time far past the t0 + 1h of the lookup.
             const auto at = t.find("saved 1");
             t[at + 6] = '2';
             return t;
         }},
        {"saved past what the clock holds",
         [](std::string t) {
             const auto at = t.find("saved 1");
             // Read as seconds, 9'700'000'000 is more than the roughly 9'223'372'036 seconds that
             // a signed 64-bit count of nanoseconds can hold.
             t[at + 6] = '9';
             return t;
         }},
        {"another request's answer",
         [](std::string t) {
             // The file keeps its name while the request written inside it changes, so the name
             // alone must not decide a match.
             const auto at = t.find("page=1");
             t[at + 5] = '2';
             return t;
         }},
        {"header without its blank line",
         [](std::string t) {
             t.erase(t.find("\n\n"), 1);
             return t;
         }},
    };
    for (const auto& c : cases) {
        // The case before ended with its file removed, so only_file() finds just the entry stored
        // here.
        SearchCache cache(folder);
        ASSERT_TRUE(cache.store(key, body, t0)) << c.name;
        const fs::path file = only_file();
        ASSERT_TRUE(write_file_atomic(file, c.damage(*read_whole_file(file)))) << c.name;
        EXPECT_EQ(cache.find(key, t0 + 1h), std::nullopt) << c.name;
        EXPECT_FALSE(fs::exists(file)) << c.name;
    }
}

TEST_F(SearchCacheTest, PruneRemovesExpiredDamagedAndOldestPastTheSize) {
    {
        // This first cache has the default size and its own scope. The second one, with little
        // room, has to learn of these entries from the folder.
        SearchCache cache(folder);
        ASSERT_TRUE(cache.store("a", std::string(100, 'a'), t0 - 25h));
        ASSERT_TRUE(cache.store("b", std::string(100, 'b'), t0 - 3h));
        ASSERT_TRUE(cache.store("c", std::string(100, 'c'), t0 - 2h));
        ASSERT_TRUE(cache.store("d", std::string(100, 'd'), t0 - 1h));
    }
    // Has the name of an entry but not its content, unlike notes.txt below, which has neither and
    // must be left alone.
    const fs::path damaged = folder / (std::string(64, 'e') + ".entry");
    ASSERT_TRUE(write_file_atomic(damaged, "not an entry"));
    const fs::path stranger = folder / "notes.txt";
    ASSERT_TRUE(write_file_atomic(stranger, "the user's own"));
    const std::uint64_t entry_size = fs::file_size(files().front());
    // The 12 is the length of "not an entry". The damaged file counts towards the size, the user's
    // notes do not.
    EXPECT_EQ(search_cache_size(folder), 4 * entry_size + 12);

    // Room for two entries: of the three in their day, the oldest goes too.
    SearchCache cache(folder, 2 * entry_size + 10);
    cache.prune(t0);
    EXPECT_FALSE(fs::exists(damaged));
    EXPECT_TRUE(fs::exists(stranger));
    EXPECT_EQ(cache.find("a", t0), std::nullopt);
    EXPECT_EQ(cache.find("b", t0), std::nullopt);
    EXPECT_EQ(cache.find("c", t0), std::string(100, 'c'));
    EXPECT_EQ(cache.find("d", t0), std::string(100, 'd'));

    // A new answer pushes the oldest kept one out.
    ASSERT_TRUE(cache.store("e", std::string(100, 'e'), t0));
    // No prune call stands between, so store itself keeps the folder within its size.
    EXPECT_EQ(cache.find("c", t0), std::nullopt);
    EXPECT_EQ(cache.find("d", t0), std::string(100, 'd'));
    EXPECT_EQ(cache.find("e", t0), std::string(100, 'e'));
    EXPECT_EQ(search_cache_size(folder), 2 * entry_size);

    // Clearing takes the entries and leaves the foreign file, and a folder that does not exist
    // counts as cleared.
    EXPECT_TRUE(clear_search_cache(folder));
    EXPECT_EQ(search_cache_size(folder), 0u);
    EXPECT_EQ(files(), std::vector<fs::path>{stranger});
    EXPECT_TRUE(clear_search_cache(folder / "missing"));
}

// The three bodies alone make 900 of the 1000 bytes, so replaced copies that were still counted
// would use up the room. One file must remain, holding the last body.
TEST_F(SearchCacheTest, StoringTheSameRequestAgainReplacesItsEntry) {
    SearchCache cache(folder, 1000);
    ASSERT_TRUE(cache.store("k", std::string(300, 'x'), t0));
    ASSERT_TRUE(cache.store("k", std::string(300, 'y'), t0 + 1min));
    ASSERT_TRUE(cache.store("k", std::string(300, 'z'), t0 + 2min));
    EXPECT_EQ(cache.find("k", t0 + 3min), std::string(300, 'z'));
    EXPECT_EQ(files().size(), 1u);
}

}  // namespace
}  // namespace glintridge
