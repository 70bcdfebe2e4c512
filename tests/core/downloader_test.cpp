#include "engine/downloader.h"

#include "api/pixabay.h"
#include "store/set_aside.h"
#include "standin/standin.h"
#include "store/history.h"
#include "support/digest.h"
#include "support/files.h"
#include "support/platform.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace glintridge {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using standin::Reply;

TEST(FileNames, SanitizeReplacesOnlyForbiddenCharacters) {
    // One underscore replaces each forbidden or control character, so the nine signs in a row give
    // nine underscores. Dots, spaces and other UTF-8 text pass unchanged, even "..", which
    // keyword_folder_name has to deal with. The length 5 in the nul case keeps the embedded zero
    // byte, where a plain literal would end.
    const std::pair<std::string, std::string> cases[] = {
        {"cat", "cat"},
        {"고양이 사진", "고양이 사진"},
        {"a/b:c", "a_b_c"},
        {"\"*/:<>?\\|", "_________"},
        {"  spaced  .", "  spaced  ."},
        {"..", ".."},
        {"", ""},
        {std::string("nul\0x", 5), "nul_x"},
        {"tab\there\n", "tab_here_"},
        {"émoji🍯", "émoji🍯"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(sanitize_file_name(in), out) << in;
    }
}

TEST(FileNames, KeywordFolderNeverLeavesTheDownloadFolder) {
    // Names of dots alone would mean the folder itself or its parent, so each of their dots
    // becomes an underscore: ".." gives "__". Dots beside other text stay, as in "../x", where
    // only the slash is replaced. An empty keyword becomes "_", since an empty name would be the
    // download folder itself.
    const std::pair<std::string, std::string> cases[] = {
        {"cat", "cat"}, {"a/b:c", "a_b_c"}, {"", "_"},        {".", "_"},
        {"..", "__"},   {"...", "___"},     {"../x", ".._x"}, {".hidden", ".hidden"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(keyword_folder_name(in), out) << in;
    }
}

// Windows cannot create a device name or a name ending in a dot or a space; elsewhere such a
// keyword keeps its folder name.
TEST(FileNames, KeywordFolderAvoidsWhatWindowsCannotCreate) {
    struct Case {
        std::string keyword;
        std::string on_windows;
    };
    // A device name is recognised by the part before the first dot, in upper or lower case and
    // even with a space after it, so "aux .jpg" gets the prefix and "a.con" does not. Trailing
    // dots and spaces are replaced one for one; that alone makes "CON." usable, so "CON_" has no
    // prefix. COM10, console and LPT without a digit are ordinary names.
    const Case cases[] = {
        {"CON", "_CON"},           {"con", "_con"},         {"Nul.txt", "_Nul.txt"},
        {"aux .jpg", "_aux .jpg"}, {"COM1", "_COM1"},       {"lpt9.tar.gz", "_lpt9.tar.gz"},
        {"com0", "_com0"},         {"COM\xC2\xB9", "_COM\xC2\xB9"}, {"CONOUT$", "_CONOUT$"},
        {"cat.", "cat_"},          {"cat  ", "cat__"},      {"CON.", "CON_"},
        {"COM10", "COM10"},        {"console", "console"},  {"nully", "nully"},
        {"고양이", "고양이"},      {"a.con", "a.con"},      {"LPT", "LPT"},
    };
    for (const auto& c : cases) {
        // The Windows rules are a plain function that can be tested on each system; only
        // keyword_folder_name depends on where the test runs.
        EXPECT_EQ(windows_safe_name(c.keyword), c.on_windows) << c.keyword;
#ifdef _WIN32
        EXPECT_EQ(keyword_folder_name(c.keyword), c.on_windows) << c.keyword;
        // The folder can be made and a file saved in it.
        const auto dir = fs::path(testing::TempDir()) / "reserved" / path_from_utf8(c.on_windows);
        fs::create_directories(dir);
        EXPECT_TRUE(write_file_atomic(dir / "a.jpg", "x")) << c.keyword;
        EXPECT_EQ(read_whole_file(dir / "a.jpg").value_or(""), "x") << c.keyword;
#else
        EXPECT_EQ(keyword_folder_name(c.keyword), c.keyword) << c.keyword;
#endif
    }
}

// Counts copies, not bytes: 85 copies of 가, three bytes each in UTF-8, are 255 bytes but 85 UTF-16
// units.
std::string repeated(std::string_view text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

// Linux counts a name in bytes; Windows counts UTF-16 units and limits whole paths, so there
// a folder takes at most half the room the download folder leaves for a file's path.
TEST(FileNames, LongNamesAreCutToFitTheSystem) {
    // A path limit of 0 means that whole paths are not limited, which is why the path check
    // further down is passed over for the Linux cases.
    const NameLimits on_linux{false, 255, 0, 0};
    const NameLimits on_windows{true, 255, 259, 247};
    const std::string base = "C:\\Users\\u\\Pictures";  // 19 units
    const std::string hangul = repeated("가", 200);
    const std::string honey = repeated("🍯", 100);
    struct FolderCase {
        std::string keyword;
        // A reference, so the two limits above must outlive the table.
        const NameLimits& limits;
        std::string folder;
    };
    // On Linux the cut falls between characters: 85 × 3 = 255 bytes fills the limit exactly, while
    // 63 honey pots take 63 × 4 = 252 and a 64th would make 256. On Windows a honey pot is two
    // UTF-16 units, so 50 of them use the same 100 units as 100 Hangul syllables. The dots show
    // that replacing and cutting work together.
    const FolderCase folders[] = {
        {hangul, on_linux, repeated("가", 85)},
        {hangul, on_windows, repeated("가", 100)},
        {honey, on_linux, repeated("🍯", 63)},
        {honey, on_windows, repeated("🍯", 50)},
        {repeated(".", 300), on_linux, repeated("_", 255)},
        // A cut that ends in a space is made safe as this system makes names safe.
        {repeated("a", 99) + " " + repeated("b", 50), on_windows,
         system_safe_name(repeated("a", 99) + " ")},
        {"a/b", on_windows, "a_b"},
    };
    for (const auto& c : folders) {
        SCOPED_TRACE(c.keyword.substr(0, 12));
        const std::string name = keyword_folder_name(c.keyword, base, c.limits);
        EXPECT_EQ(name, c.folder);
        // Checked apart from the exact name, so that a wrong expectation in the table cannot hide
        // a name that is too long.
        EXPECT_LE(name_length(name, c.limits), c.limits.name);
    }

    SearchHit pixabay;
    pixabay.source = ApiSource::Pixabay;
    pixabay.id = "1234567890";
    pixabay.download_url = "https://h/a.jpg";
    SearchHit unsplash;
    unsplash.source = ApiSource::Unsplash;
    for (std::size_t i = 0; i < 300; ++i) {
        unsplash.id += static_cast<char>('a' + i % 26);
    }
    unsplash.download_url = "https://h/photo-1";
    // An id too long to keep is cut and followed by "~" and 16 digits of its digest: 10 + 187 + 1
    // + 16 + 4 = 218 bytes, which leaves 37 of the 255 for a temporary suffix. The keyword is
    // dropped altogether in such a name, hence the two underscores in a row, and so "sky" and an
    // empty keyword give the same result.
    const std::string long_id_name = "unsplash__" + unsplash.id.substr(0, 187) + "~" +
                                     sha256_hex(unsplash.id).substr(0, 16) + ".jpg";
    struct FileCase {
        const SearchHit& hit;
        std::string keyword;
        std::string folder;
        const NameLimits& limits;
        std::string file;
    };
    const std::string windows_folder = base + "\\" + repeated("가", 100);  // 120 units
    // The keyword is cut and a short id stays whole, as the id tells the images apart. On Linux 8
    // + 65 × 3 + 15 = 218 bytes leave 37 for the temporary suffix. On Windows the whole path
    // counts: folder 120, separator 1 and name 8 + 78 + 15 = 101 make 222 units of 259, which
    // again leaves 37.
    const FileCase files[] = {
        {pixabay, hangul, "/home/u/" + repeated("가", 85), on_linux,
         "pixabay_" + repeated("가", 65) + "_1234567890.jpg"},
        {pixabay, hangul, windows_folder, on_windows,
         "pixabay_" + repeated("가", 78) + "_1234567890.jpg"},
        {pixabay, honey, "/home/u", on_linux, "pixabay_" + repeated("🍯", 48) + "_1234567890.jpg"},
        {pixabay, "sky", windows_folder, on_windows, "pixabay_sky_1234567890.jpg"},
        {unsplash, "sky", "/home/u/sky", on_linux, long_id_name},
        {unsplash, "", "/home/u", on_linux, long_id_name},
    };
    for (const auto& c : files) {
        SCOPED_TRACE(c.file.substr(0, 20));
        const std::string name = image_file_name(c.hit, c.keyword, c.folder, c.limits);
        EXPECT_EQ(name, c.file);
        // An image is first written under its name plus a temporary suffix, so the longer form has
        // to fit as well, or the write would fail although the final name is allowed.
        EXPECT_LE(name_length(name, c.limits) + kTempSuffixMax, c.limits.name);
        if (c.limits.path != 0) {
            EXPECT_LE(
                name_length(c.folder, c.limits) + 1 + name_length(name, c.limits) + kTempSuffixMax,
                c.limits.path);
        }
    }
    // Another long id that begins the same gets a name of its own.
    SearchHit twin = unsplash;
    // Only the last character differs, far behind the cut after 187, so just the digest part can
    // keep the two names apart.
    twin.id.back() = '!';
    EXPECT_NE(image_file_name(twin, "", "/home/u", on_linux), long_id_name);
}

TEST(FileNames, ExtensionLooksAtTheWholeAddress) {
    // Endings are looked for in the whole text, query included, without regard to case. Where
    // several occur png wins: over webp in a.png.webp, and over the path's own jpg when only the
    // query holds a png. jpeg is written as jpg, and an address with no known ending, even an
    // empty one, counts as jpg.
    const std::pair<std::string, std::string> cases[] = {
        {"https://h/a.PNG?x=1", "png"},
        {"https://h/a.jpg?f=x.png", "png"},
        {"https://h/a.WebP", "webp"},
        {"https://h/a.png.webp", "png"},
        {"https://h/photo-1?ixid=2", "jpg"},
        {"https://h/a.jpeg", "jpg"},
        {"", "jpg"},
    };
    for (const auto& [url, ext] : cases) {
        EXPECT_EQ(image_extension(url), ext) << url;
    }
    SearchHit hit;
    hit.source = ApiSource::Unsplash;
    hit.id = "../../x";
    hit.download_url = "https://h/x.png";
    // The separators in the keyword and the id become underscores while the dots stay; behind the
    // prefix they can no longer mean a parent folder.
    EXPECT_EQ(image_file_name(hit, "a/b"), "unsplash_a_b_.._.._x.png");
}

// These are standard vectors for SHA-256. Other tests build their expected names and digests with
// sha256_hex itself, so only a value from outside can show that the function is right.
TEST(Digest, Sha256MatchesKnownVectors) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Keeps the order of the log, so a caller can compare the result with an exact sequence of lines.
std::vector<std::string> messages(const ProgressState& s, LogLevel level) {
    std::vector<std::string> out;
    for (const auto& e : s.logs) {
        if (e.level == level) {
            out.push_back(e.message);
        }
    }
    return out;
}

// Compares the whole message, not a part of it, and looks at neither level nor source.
bool has_message(const ProgressState& s, const std::string& message) {
    return std::any_of(s.logs.begin(), s.logs.end(),
                       [&](const LogEntry& e) { return e.message == message; });
}

// Waits of milliseconds keep the runs short. The three back-offs differ on purpose: AttemptPolicy
// recognises them in the warnings as 0.02, 0.05 and 0.1 seconds and checks that their sum of 170
// ms was really waited.
Pacing fast_pacing() {
    Pacing p;
    p.page_pause = 1ms;
    p.image_pause = 1ms;
    p.pause_poll = 5ms;
    p.rate_limit_waits = {20ms, 50ms, 100ms};
    return p;
}

// Ground shared by the tests of whole runs. The fixture and its jobs hold the same stop and pause
// flags, so a test or a server callback can raise them while the engine works.
class Engine : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server.running());
        // Named after the test and emptied before use, so that files left by an earlier run of the
        // same test are not taken for images that exist already.
        dir = fs::path(testing::TempDir()) /
              (std::string("engine_") +
               testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        // Two levels that are not created here, one of them with a space and Hangul in its name:
        // the engine has to make both and handle the path as UTF-8.
        download = dir / path_from_utf8("내 사진") / "stock";
        progress = std::make_shared<SharedProgress>(dir / "error.log");
    }

    // A job with all three services on, valid keys and a quota of three images for each query and
    // service; tests narrow it from there. Translation is off, so a keyword is searched as it
    // stands and not a second time in another language.
    DownloadJob job(std::vector<std::string> keywords) {
        DownloadJob j;
        j.config.api_keys = server.keys();
        j.config.settings.download_path = path_to_utf8(download);
        j.config.settings.max_per_keyword = 3;
        j.config.settings.auto_translate = false;
        // One image at a time, in the order these tests follow; several at once have tests of
        // their own.
        j.config.settings.concurrent_downloads = 1;
        j.keywords = std::move(keywords);
        j.progress = progress;
        j.stop_flag = stop;
        j.pause_flag = pause;
        j.endpoints = server.endpoints();
        j.agent_options.ca_file = server.ca_file();
        j.pacing = fast_pacing();
        // Kept beside the download folder, not in it, so that listing the downloads does not show
        // the history.
        j.history_file = dir / "history.json";
        return j;
    }

    // Runs on the calling thread, so the snapshot is final. The shared record is reset first;
    // otherwise the counts and log lines of an earlier run in the same test would be mixed with
    // this one.
    ProgressState run(DownloadJob j) {
        progress->reset();
        run_download_job(std::move(j));
        return progress->snapshot();
    }

    // Read back from the disk each time, so tests judge what was saved and not what the engine
    // held in memory.
    DownloadHistory saved_history() const { return DownloadHistory::load(dir / "history.json"); }

    // Every regular file under `root`, relative and with '/' separators, sorted; the credits
    // file at the top, which names the images' photographers, has tests of its own.
    static std::vector<std::string> files_under(const fs::path& root) {
        std::vector<std::string> out;
        // A folder that was never made counts as holding no files, which lets tests of runs that
        // save nothing use the same check.
        if (!fs::exists(root)) {
            return out;
        }
        for (const auto& e : fs::recursive_directory_iterator(root)) {
            if (e.is_regular_file() && e.path() != root / "credits.csv") {
                // The bytes of the UTF-8 form are copied into a plain string, so names compare
                // equal whatever the system's own encoding or separator is.
                const std::u8string name = fs::relative(e.path(), root).generic_u8string();
                out.emplace_back(name.begin(), name.end());
            }
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    // Matches the start of the path alone; the query is not searched but appears in the result.
    // The prefixes keep the traffic apart: "/get/" holds Pixabay images, "/photo-" Unsplash
    // images, and "/photos/" both Pexels images and the requests that tell Unsplash of a download.
    std::vector<std::string> requests_on(std::string_view prefix) const {
        std::vector<std::string> out;
        for (const auto& r : server.requests()) {
            if (r.path.rfind(prefix, 0) == 0) {
                out.push_back(r.path + (r.query.empty() ? "" : "?" + r.query));
            }
        }
        return out;
    }

    std::string image_url(std::string_view path) const { return server.url(path); }

    // Between the rows of a table: no scripts, requests, files or stop from the row before.
    void start_over() {
        server.clear_scripts();
        server.clear_requests();
        // The callback has to go too, since it may hold references to local variables of the row
        // that has ended.
        server.on_request(nullptr);
        // Only the stop flag is lowered here. A test that pauses must lower the pause flag itself,
        // or its next run would be held.
        stop->store(false);
        fs::remove_all(dir);
        fs::create_directories(dir);
    }

    // The history of `dir` knows these images already.
    void know(const std::string& source, const std::vector<std::string>& ids) const {
        // Starts from what is saved already, so several calls build up one history.
        DownloadHistory h = saved_history();
        for (const auto& id : ids) {
            // The digest is made from the source and the id, not from image bytes. It differs for
            // each image and matches no real one, so these images are recognised by their id
            // alone.
            h.mark_saved(source, id, sha256_hex(source + id));
        }
        // A failed assertion leaves this helper only; the test that called it goes on.
        ASSERT_TRUE(h.save(dir / "history.json"));
    }

    // A search answer of `source` listing `ids`, each image on the stand-in, and reporting
    // `total` matches in the service's own way.
    std::string answer_of(const std::string& source, const std::vector<std::string>& ids,
                          std::uint32_t total) const {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& id : ids) {
            if (source == "pixabay") {
                // Pixabay and Pexels ids are numbers in the answer, so `ids` must be decimal text
                // for these two, or stoull throws. Unsplash ids are strings and may be anything.
                list.push_back({{"id", std::stoull(id)},
                                {"largeImageURL", image_url("/get/" + id + "_1280.jpg")}});
            } else if (source == "pexels") {
                list.push_back(
                    {{"id", std::stoull(id)},
                     {"width", 10},
                     {"height", 10},
                     {"src",
                      {{"original", image_url("/photos/" + id + "/pexels-photo-" + id + ".jpeg")}}}});
            } else {
                list.push_back({{"id", id},
                                {"width", 10},
                                {"height", 10},
                                {"urls", {{"full", image_url("/photo-" + id)}}}});
            }
        }
        if (source == "pixabay") {
            return nlohmann::json{{"total", total}, {"totalHits", total}, {"hits", list}}.dump();
        }
        if (source == "pexels") {
            return nlohmann::json{{"total_results", total}, {"photos", list}}.dump();
        }
        // Unsplash also reports its number of pages, rounded up at 30 images each: a total of 31
        // gives (31 + 29) / 30 = 2.
        return nlohmann::json{
            {"total", total}, {"total_pages", (total + 29) / 30}, {"results", list}}
            .dump();
    }

    // Declared first so it outlives every agent of the test.
    standin::StandIn server;
    fs::path dir;
    fs::path download;
    ProgressHandle progress;
    SharedFlag stop = std::make_shared<std::atomic<bool>>(false);
    SharedFlag pause = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(Engine, TwoKeywordsOnTwoServicesWithSubfolders) {
    DownloadJob j = job({"sky", "tree"});
    j.use_source[ApiSource::Unsplash] = false;
    const ProgressState s = run(std::move(j));

    // Candidate order: keyword, then source; the quota holds per (query, source) pair.
    std::vector<std::string> expected_order;
    std::vector<std::string> expected_files;
    std::vector<std::string> expected_saved_lines;
    for (const std::string keyword : {"sky", "tree"}) {
        for (const std::string source : {"pixabay", "pexels"}) {
            // The last two arguments are the first position and the number of ids, so this is the
            // first three images of the catalogue for that keyword.
            for (const auto& id : server.catalogue_ids(source, keyword, 0, 3)) {
                const std::string name = source + "_" + keyword + "_" + id + ".jpg";
                const std::string bytes = server.image_bytes(source, id);
                char size[32];
                // Built from the real byte count, because the size is part of the log line that is
                // compared as a whole; the format must stay the same as the engine's.
                std::snprintf(size, sizeof size, "%.1f", bytes.size() / 1048576.0);
                expected_order.push_back(name);
                expected_files.push_back(keyword + "/" + name);
                expected_saved_lines.push_back(source + " " + name + " (" + size + "MB)");
                EXPECT_EQ(read_whole_file(download / keyword / name), bytes);
            }
        }
    }
    // Only the file list is sorted, to match files_under. The expected log lines and recent names
    // stay in candidate order, as that order is part of what is tested.
    std::sort(expected_files.begin(), expected_files.end());
    EXPECT_EQ(files_under(download), expected_files);

    // Each saved file's line: tagged with the service identifier, the size in MiB.
    std::vector<std::string> saved_lines;
    for (const auto& e : s.logs) {
        // Lines whose source is "시스템" speak for the run as a whole and not for a saved file, so
        // they are left out.
        if (e.level == LogLevel::Success && e.source != "시스템") {
            saved_lines.push_back(e.source + " " + e.message);
        }
    }
    EXPECT_EQ(saved_lines, expected_saved_lines);
    // One page for each of the two keywords, since a single page already holds far more than the
    // three images wanted.
    EXPECT_EQ(requests_on("/api/").size(), 2u);
    EXPECT_EQ(requests_on("/v1/search").size(), 2u);

    EXPECT_EQ(s.status, RunStatus::Completed);
    EXPECT_EQ(s.found, 12u);
    EXPECT_EQ(s.total, 12u);
    EXPECT_EQ(s.downloaded, 12u);
    EXPECT_EQ(s.skipped, 0u);
    EXPECT_EQ(s.failed, 0u);
    // The four numbers are found, downloaded, skipped and failed, for Pixabay, Pexels and Unsplash
    // in this order. Two keywords with three images each make 6; the service that is off stays at
    // zero.
    EXPECT_EQ(s.by_source, (PerSource<SourceCounts>{{{{6, 6, 0, 0}, {6, 6, 0, 0}, {}}}}));
    ASSERT_EQ(s.keywords.size(), 2u);
    // The target stays at 3, the quota of one service, while the count reaches 6 because two
    // services fill it separately.
    EXPECT_EQ(s.keywords[1], (KeywordProgress{"tree", 6, 6, 3, KeywordStatus::Done}));
    // The list keeps ten names with the oldest first, so the first two of the twelve have dropped
    // out.
    EXPECT_EQ(s.recent_files,
              std::deque<std::string>(expected_order.begin() + 2, expected_order.end()));
    EXPECT_GT(s.total_bytes, 12u * 1500u);
    EXPECT_GT(s.elapsed_secs, 0.0);
    EXPECT_GT(s.speed, 0.0);

    ASSERT_GE(s.logs.size(), 3u);
    EXPECT_EQ(s.logs.front().message, "활성 API: Pixabay, Pexels (2개)");
    EXPECT_EQ(s.logs.front().source, "시스템");
    EXPECT_EQ(s.logs.back().message, "다운로드 완료!");
    EXPECT_TRUE(has_message(s, "총 12장 다운로드 시작"));
    // The line tells of the 80 images on the page and not of the three taken from it. The total
    // behind it comes from the catalogue, so the comparison stops before that number.
    const auto page_line = std::find_if(s.logs.begin(), s.logs.end(),
                                        [](const LogEntry& e) { return e.source == "Pexels"; });
    ASSERT_NE(page_line, s.logs.end());
    EXPECT_EQ(page_line->message.rfind("\"sky\" 페이지 1 - 80장 발견 (전체 ", 0), 0u)
        << page_line->message;
    // The error log is not created until there is an error to write, so a run without one leaves
    // no file.
    EXPECT_FALSE(fs::exists(dir / "error.log"));

    const DownloadHistory h = saved_history();
    EXPECT_EQ(h.total_downloaded, 12u);
    EXPECT_EQ(h.image_ids.size(), 12u);
    EXPECT_EQ(h.file_hashes.size(), 12u);
    EXPECT_TRUE(h.has_image("pexels", server.catalogue_ids("pexels", "tree", 0, 1)[0]));
    ASSERT_EQ(h.records.size(), 2u);
    EXPECT_EQ(h.records[0].keyword, "sky");
    EXPECT_EQ(h.records[0].count, 6u);
    // "일부" (some) is recorded because one service was switched off; with all three on it would be
    // "전체" (all).
    EXPECT_EQ(h.records[0].api_source, "일부");
    EXPECT_EQ(h.records[0].folder, path_to_utf8(download));
    EXPECT_EQ(h.records[0].size_bytes, 0u);
    // Sixteen characters, as in "2025-03-01 14:07"; the time itself depends on the clock and is
    // not compared.
    EXPECT_EQ(h.records[0].date.size(), 16u);
}

// Records of an RFC 4180 text (quoted fields may hold commas, quotes and line breaks).
std::vector<std::vector<std::string>> csv_records(std::string_view text) {
    // Begins with one record holding one empty field. Characters go to the last field of the last
    // record, so there must be one from the start.
    std::vector<std::vector<std::string>> records(1, std::vector<std::string>(1));
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Taken anew for each character, because adding a field or a record can move the strings
        // in memory and would leave an older reference dangling.
        std::string& field = records.back().back();
        if (quoted) {
            // Inside quotes a doubled quote stands for one quote and does not end the field:
            // "a""b" is read as a"b.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            records.back().emplace_back();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            // Steps over the line feed of the pair. Only CR LF outside quotes ends a record; a
            // lone line feed is kept as text, so a file written with bare line feeds would come
            // out as one long record and fail the counts.
            ++i;
            records.emplace_back(1);
        } else {
            field += c;
        }
    }
    // The CR LF at the end of the text opens one more record that nothing follows. It holds a
    // single empty field and is dropped, and so is the starting record of an empty text.
    if (records.back() == std::vector<std::string>(1)) {
        records.pop_back();
    }
    return records;
}

TEST_F(Engine, CreditsNameEveryPhotographerAndEachRunAppends) {
    // Static, because the member function of the local struct below uses it, and a local struct
    // cannot use the automatic variables of the function around it.
    static constexpr char kReferral[] = "?utm_source=GlintRidge&utm_medium=referral";
    // A comma, quotes and a line break are the characters that force CSV quoting. csv_records must
    // give both names back unchanged.
    server.set_photographer("pixabay", "김민준, \"빛\" 작가");
    server.set_photographer("pexels", "이서연\n사진관");
    const fs::path file = download / "credits.csv";
    struct Service {
        std::string id, name, photographer, photographer_url, license;
        // Unsplash pages carry the referral query, the pages of the other two do not. The
        // addresses are written out here by hand, so a change to the engine's links has to be made
        // here as well.
        std::string page_url(const std::string& image) const {
            if (id == "pixabay") return "https://pixabay.com/photos/sample-" + image + "/";
            if (id == "pexels") return "https://www.pexels.com/photo/sample-" + image + "/";
            return "https://unsplash.com/photos/" + image + kReferral;
        }
    };
    const Service services[] = {
        {"pixabay", "Pixabay", "김민준, \"빛\" 작가",
         pixabay_user_page("김민준, \"빛\" 작가", "2364555"), "Pixabay Content License"},
        {"pexels", "Pexels", "이서연\n사진관", "https://www.pexels.com/@sample", "Pexels License"},
        {"unsplash", "Unsplash", "Sample", std::string("https://unsplash.com/@sample") + kReferral,
         "Unsplash License"},
    };
    // The byte order mark belongs to the first field, as nothing strips it. The literal is split
    // after it so that the "f" of "file" is not read as one more hex digit of the last escape.
    std::vector<std::vector<std::string>> expected{
        {"\xEF\xBB\xBF" "file", "service", "image_id", "photographer", "photographer_page",
         "image_page", "license", "date", "credit"}};
    std::string after_first;
    // Two runs into one folder, the first with a Hangul keyword. Each adds 2 images × 3 services =
    // 6 rows, and the header must not appear again.
    for (const std::string keyword : {"고양이", "sky"}) {
        DownloadJob j = job({keyword});
        j.config.settings.max_per_keyword = 2;
        const ProgressState s = run(std::move(j));
        ASSERT_EQ(s.downloaded, 6u) << keyword;
        for (const Service& service : services) {
            for (const auto& id : server.catalogue_ids(service.id, keyword, 0, 2)) {
                // Seven of the nine columns. The date cannot be known beforehand and the credit
                // text is checked on its own below; both are taken off the records before the
                // comparison.
                expected.push_back({keyword + "/" + service.id + "_" + keyword + "_" + id + ".jpg",
                                    service.name, id, service.photographer,
                                    service.photographer_url, service.page_url(id),
                                    service.license});
            }
        }
        const std::string text = read_whole_file(file).value_or("");
        // The first run's text stays as it was: the second only adds whole records.
        EXPECT_EQ(text.substr(0, after_first.size()), after_first);
        after_first = text;
        // The credits file is one the user may pass on, so no API key may show up in its links.
        for (const std::string& key : server.keys().values) {
            EXPECT_EQ(text.find(key), std::string::npos);
        }
    }
    auto records = csv_records(after_first);
    ASSERT_EQ(records.size(), expected.size()) << after_first;
    // Starts at 1 because the header keeps its nine columns and is compared as it is.
    for (std::size_t i = 1; i < records.size(); ++i) {
        ASSERT_EQ(records[i].size(), 9u) << i;
        EXPECT_EQ(records[i].back(), "Photo by " + records[i][3] + " on " + records[i][1]);
        records[i].pop_back();
        EXPECT_EQ(records[i].back().size(), 16u) << records[i].back();  // "YYYY-MM-DD HH:MM"
        records[i].pop_back();
    }
    EXPECT_EQ(records, expected);
    // Only the download folder: no stray copy beside the sub-folders or in them.
    EXPECT_FALSE(fs::exists(download / "sky" / "credits.csv"));
}

TEST_F(Engine, WithoutSubfoldersAllTogglesOnIsAllEvenWithoutAKey) {
    DownloadJob j = job({"sky"});
    j.config.settings.create_subfolder = false;
    // Ideographic and no-break spaces count as white space too.
    j.config.api_keys[ApiSource::Unsplash] = " \u3000\u00A0";
    // With white space and an empty text as keys, only Pixabay is left as an active service,
    // although all three toggles are on.
    j.config.api_keys[ApiSource::Pexels] = "";
    j.config.settings.max_per_keyword = 2;
    const ProgressState s = run(std::move(j));

    EXPECT_EQ(s.logs.front().message, "활성 API: Pixabay (1개)");
    std::vector<std::string> expected;
    // files_under sorts and this list is not sorted, so the comparison relies on the catalogue
    // giving these ids in text order.
    for (const auto& id : server.catalogue_ids("pixabay", "sky", 0, 2)) {
        expected.push_back("pixabay_sky_" + id + ".jpg");
    }
    EXPECT_EQ(files_under(download), expected);
    EXPECT_TRUE(requests_on("/v1/search").empty());
    EXPECT_TRUE(requests_on("/search/photos").empty());
    const DownloadHistory h = saved_history();
    ASSERT_EQ(h.records.size(), 1u);
    // The record follows the toggles, which are all on, and not the keys, which left a single
    // service active.
    EXPECT_EQ(h.records[0].api_source, "전체");
}

TEST_F(Engine, SecondIdenticalRunSavesNothing) {
    // Known ids do not use up the quota, so the catalogue holds exactly one run's worth.
    server.set_total("pexels", 3);
    server.set_total("unsplash", 3);
    DownloadJob j = job({"sky"});
    j.use_source[ApiSource::Pixabay] = false;
    // The job is copied into each run, so both start from the same settings and the second differs
    // only by the history it finds.
    run(j);
    const ProgressState s = run(j);
    EXPECT_EQ(s.status, RunStatus::Completed);
    // Images known by id are dropped while searching. The overall number leaves them out, but the
    // count of each service includes them as found and skipped, which is why by_source shows 3
    // found below while this is 0.
    EXPECT_EQ(s.found, 0u);
    EXPECT_EQ(s.downloaded, 0u);
    EXPECT_EQ(s.skipped, 6u);
    EXPECT_EQ(s.by_source, (PerSource<SourceCounts>{{{{}, {3, 0, 3, 0}, {3, 0, 3, 0}}}}));
    EXPECT_TRUE(has_message(s, "총 0장 다운로드 시작"));
    EXPECT_TRUE(messages(s, LogLevel::Error).empty());
    const DownloadHistory h = saved_history();
    // A run that saves nothing adds no record, so the one here belongs to the first run.
    EXPECT_EQ(h.records.size(), 1u);
    EXPECT_EQ(h.total_downloaded, 6u);
    // Search-time drops are not counted as blocked downloads.
    EXPECT_EQ(h.total_duplicates_blocked, 0u);
}

TEST_F(Engine, SameBytesAndExistingFilesAreSkipped) {
    const auto ids = server.catalogue_ids("pixabay", "sky", 0, 3);
    // The first two images share their bytes and the third has its file already, so just one of
    // the three can be saved.
    server.share_image_bytes("pixabay", ids[1], ids[0]);
    fs::create_directories(download / "sky");
    const fs::path existing = download / "sky" / ("pixabay_sky_" + ids[2] + ".jpg");
    ASSERT_TRUE(write_file_atomic(existing, "old"));

    DownloadJob j = job({"sky"});
    j.use_source[ApiSource::Pexels] = j.use_source[ApiSource::Unsplash] = false;
    const ProgressState s = run(std::move(j));

    EXPECT_EQ(s.downloaded, 1u);
    EXPECT_EQ(s.skipped, 2u);
    // Only the duplicate found by its digest is warned about; the file that was there is skipped
    // without a warning.
    EXPECT_EQ(messages(s, LogLevel::Warning),
              std::vector<std::string>{"pixabay_sky_" + ids[1] + ".jpg 해시 중복 스킵"});
    const auto warning = std::find_if(s.logs.begin(), s.logs.end(), [](const LogEntry& e) {
        return e.level == LogLevel::Warning;
    });
    EXPECT_EQ(warning->source, "중복");
    EXPECT_EQ(read_whole_file(existing), "old");
    EXPECT_FALSE(fs::exists(download / "sky" / ("pixabay_sky_" + ids[1] + ".jpg")));
    // The existing file is skipped before any request.
    EXPECT_EQ(requests_on("/get/").size(), 2u);

    const DownloadHistory h = saved_history();
    EXPECT_EQ(h.total_downloaded, 1u);
    // Both skips count here, as both happened at the download stage and not while searching.
    EXPECT_EQ(h.total_duplicates_blocked, 2u);
    // An image dropped for its bytes is not marked by its id, so the history does not claim a file
    // that was never written.
    EXPECT_FALSE(h.has_image("pixabay", ids[1]));
}

TEST_F(Engine, SameBytesFromAnotherServiceAreCaughtByDigest) {
    const auto pixabay_id = server.catalogue_ids("pixabay", "sky", 0, 1)[0];
    const auto pexels_id = server.catalogue_ids("pexels", "sky", 0, 1)[0];
    // Pexels answers with the bytes of the Pixabay image. Pixabay comes first in the order of
    // candidates, so its file is the one kept and the other is the duplicate.
    server.script("/photos/" + pexels_id + "/pexels-photo-" + pexels_id + ".jpeg",
                  Reply::with_body(server.image_bytes("pixabay", pixabay_id), "image/jpeg"));
    DownloadJob j = job({"sky"});
    j.use_source[ApiSource::Unsplash] = false;
    j.config.settings.max_per_keyword = 1;
    const ProgressState s = run(std::move(j));
    EXPECT_EQ(s.downloaded, 1u);
    EXPECT_EQ(s.skipped, 1u);
    EXPECT_TRUE(has_message(s, "pexels_sky_" + pexels_id + ".jpg 해시 중복 스킵"));
}

TEST_F(Engine, TranslationSearchesBothWordsAndFilesUnderTheKeyword) {
    DownloadJob j = job({"cat"});
    j.use_source[ApiSource::Pexels] = j.use_source[ApiSource::Unsplash] = false;
    j.config.settings.auto_translate = true;
    j.config.settings.max_per_keyword = 2;
    const ProgressState s = run(std::move(j));

    const auto searches = requests_on("/api/");
    ASSERT_EQ(searches.size(), 2u);
    EXPECT_NE(searches[0].find("q=cat"), std::string::npos) << searches[0];
    // The translated word 고양이 follows the keyword itself and is sent as percent-encoded UTF-8,
    // three bytes for each syllable.
    EXPECT_NE(searches[1].find("q=%EA%B3%A0%EC%96%91%EC%9D%B4"), std::string::npos) << searches[1];
    std::vector<std::string> expected;
    for (const std::string query : {"cat", "고양이"}) {
        for (const auto& id : server.catalogue_ids("pixabay", query, 0, 2)) {
            expected.push_back("cat/pixabay_cat_" + id + ".jpg");
        }
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files_under(download), expected);
    // Two queries with a quota of two each find 4 images, while the target remains the 2 that were
    // set for one query.
    EXPECT_EQ(s.keywords.at(0).found, 4u);
    EXPECT_EQ(s.keywords.at(0).target, 2u);
    // Either total is accepted, so this test does not settle which of the two numbers the line has
    // to show.
    EXPECT_TRUE(has_message(s, "\"고양이\" 페이지 1 - 200장 발견 (전체 1234)") ||
                has_message(s, "\"고양이\" 페이지 1 - 200장 발견 (전체 500)"));
}

// What the tests need to know of a service to drive it: its id, the path its searches arrive on
// and how many images one page holds.
struct Service {
    std::string id;
    std::string search_path;
    std::uint32_t per_page;
};

const Service kServices[] = {
    {"pixabay", "/api/", 200}, {"pexels", "/v1/search", 80}, {"unsplash", "/search/photos", 30}};

DownloadJob only(DownloadJob j, const std::string& id) {
    // Switches on the service whose id matches and the others off. An id that matches none leaves
    // the job without a service.
    for (const ApiSource source : kAllSources) {
        j.use_source[source] = id == source_id(source);
    }
    return j;
}

// Every image found is saved, skipped as a duplicate or failed, per service and in all.
void expect_counts_add_up(const ProgressState& s) {
    std::uint32_t found = 0;
    for (const ApiSource source : kAllSources) {
        const SourceCounts& n = s.by_source[source];
        EXPECT_EQ(n.found, n.downloaded + n.skipped + n.failed) << source_id(source);
        found += n.found;
    }
    // Adds up the counts of the services instead of using the record's own found, which leaves out
    // images dropped while searching and would be too small in runs with known images.
    EXPECT_EQ(found, s.downloaded + s.skipped + s.failed);
}

// Counts line feeds, so a last line without one would not be counted; a log whose entries end
// properly gives one for each entry.
std::size_t line_count(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Reports exactly as many matches as it lists, so a run has no reason to ask for a second page.
nlohmann::json pixabay_answer(const std::vector<std::pair<std::uint64_t, std::string>>& hits) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [id, url] : hits) {
        list.push_back({{"id", id}, {"largeImageURL", url}, {"type", "photo"}});
    }
    return {{"total", hits.size()}, {"totalHits", hits.size()}, {"hits", list}};
}

TEST_F(Engine, ExtensionFollowsTheDownloadAddress) {
    // The addresses have an upper-case ending before a query, no ending at all, webp, and jpeg.
    // The second falls back to jpg and the last is written as jpg.
    server.script("/api/", Reply::with_body(pixabay_answer({
                                                               {11, image_url("/get/11_x.PNG?x=1")},
                                                               {12, image_url("/get/12_big")},
                                                               {13, image_url("/get/13_a.webp")},
                                                               {14, image_url("/get/14_a.jpeg")},
                                                           })
                                                .dump()));
    DownloadJob j = job({"k"});
    j.use_source[ApiSource::Pexels] = j.use_source[ApiSource::Unsplash] = false;
    j.config.settings.create_subfolder = false;
    j.config.settings.max_per_keyword = 4;
    run(std::move(j));
    EXPECT_EQ(files_under(download),
              (std::vector<std::string>{"pixabay_k_11.png", "pixabay_k_12.jpg", "pixabay_k_13.webp",
                                        "pixabay_k_14.jpg"}));
}

TEST_F(Engine, HostileIdsStayInsideTheDownloadFolder) {
    nlohmann::json results = nlohmann::json::array();
    // These ids hold parent steps, separators of both kinds, a colon, dots alone and nothing at
    // all: texts that would lead elsewhere or name nothing if they were used as a path.
    const std::vector<std::string> ids = {"../../x", "a/b", "..", ".", "", "..\\..\\y", "c:d"};
    for (std::size_t i = 0; i < ids.size(); ++i) {
        results.push_back({{"id", ids[i]},
                           {"width", 10},
                           {"height", 10},
                           {"description", nullptr},
                           {"alt_description", nullptr},
                           {"urls", {{"full", image_url("/photo-h" + std::to_string(i))}}}});
    }
    // A count of -1 leaves the script in place for any number of requests.
    server.script("/search/photos",
                  Reply::with_body(nlohmann::json{{"total", 7}, {"results", results}}.dump()), -1);
    DownloadJob j = job({"cat"});
    j.use_source[ApiSource::Pixabay] = j.use_source[ApiSource::Pexels] = false;
    j.config.settings.max_per_keyword = 7;
    const ProgressState s = run(std::move(j));

    EXPECT_EQ(s.downloaded, 7u);
    // The id ".." gives three dots before jpg, two of its own and one of the ending, and the empty
    // id leaves the underscore right before ".jpg". The prefix makes each of them an ordinary file
    // name.
    std::vector<std::string> expected = {
        "cat/unsplash_cat_.._.._x.jpg", "cat/unsplash_cat_a_b.jpg", "cat/unsplash_cat_...jpg",
        "cat/unsplash_cat_..jpg",       "cat/unsplash_cat_.jpg",    "cat/unsplash_cat_.._.._y.jpg",
        "cat/unsplash_cat_c_d.jpg",
    };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files_under(download), expected);
    // Lists the whole test folder and not just the downloads, so a file that went astray would
    // show up. The credits file has to be allowed here because files_under leaves out only one at
    // the root it is given, which is `dir` this time.
    for (const auto& f : files_under(dir)) {
        EXPECT_TRUE(f.rfind("내 사진/stock/cat/", 0) == 0 || f == "history.json" ||
                    f == "history.json.lock" || f == "내 사진/stock/credits.csv")
            << f;
    }
    // The history keeps the id just as the service sent it; only the file name is changed.
    // Otherwise the image would not be recognised in the next answer.
    EXPECT_TRUE(saved_history().has_image("unsplash", "../../x"));
}

TEST_F(Engine, HostileKeywordsStayInsideTheDownloadFolder) {
    DownloadJob j = job({"..", ".", "a/b:c", "", "../x"});
    j.use_source[ApiSource::Pexels] = j.use_source[ApiSource::Unsplash] = false;
    j.config.settings.max_per_keyword = 1;
    const ProgressState s = run(std::move(j));
    EXPECT_EQ(s.downloaded, 5u);
    const auto id = [&](const std::string& query) {
        return server.catalogue_ids("pixabay", query, 0, 1)[0];
    };
    // "." and the empty keyword share the folder "_". Their files still differ, because a file
    // name keeps the dot while the empty keyword leaves two underscores in a row.
    std::vector<std::string> expected = {
        "__/pixabay_.._" + id("..") + ".jpg",          "_/pixabay_._" + id(".") + ".jpg",
        "a_b_c/pixabay_a_b_c_" + id("a/b:c") + ".jpg", "_/pixabay__" + id("") + ".jpg",
        ".._x/pixabay_.._x_" + id("../x") + ".jpg",
    };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files_under(download), expected);
    for (const auto& f : files_under(dir)) {
        EXPECT_TRUE(f.rfind("내 사진/stock/", 0) == 0 || f == "history.json" ||
                    f == "history.json.lock")
            << f;
    }
}

TEST_F(Engine, FailedWriteCountsAndLogsAnError) {
    fs::create_directories(download);
    // A plain file stands where the keyword's folder should be, so the folder cannot be made and
    // each image fails on writing. Unlike missing permissions, this also stops a test run by root.
    ASSERT_TRUE(write_file_atomic(download / "sky", "a file where the folder should be"));
    DownloadJob j = job({"sky"});
    j.use_source[ApiSource::Pexels] = j.use_source[ApiSource::Unsplash] = false;
    j.config.settings.max_per_keyword = 2;
    const ProgressState s = run(std::move(j));

    EXPECT_EQ(s.downloaded, 0u);
    EXPECT_EQ(s.failed, 2u);
    const auto errors = messages(s, LogLevel::Error);
    ASSERT_EQ(errors.size(), 2u);
    const auto first = server.catalogue_ids("pixabay", "sky", 0, 1)[0];
    // Only the start and the closing bracket are compared, since the reason between them is the
    // system's own text.
    EXPECT_EQ(errors[0].rfind("파일 저장 실패: pixabay_sky_" + first + ".jpg (", 0), 0u)
        << errors[0];
    EXPECT_EQ(errors[0].back(), ')');
    const std::string log = read_whole_file(dir / "error.log").value_or("");
    EXPECT_NE(log.find("[pixabay] 파일 저장 실패: pixabay_sky_" + first + ".jpg ("),
              std::string::npos)
        << log;
    // An image that was fetched but not written must not be marked as saved, or later runs would
    // pass it over although no file exists.
    const DownloadHistory h = saved_history();
    EXPECT_TRUE(h.image_ids.empty());
    EXPECT_TRUE(h.records.empty());
}

TEST_F(Engine, SearchErrorEndsOnlyItsPairAndPagesContinueUntilQuota) {
    // With 30 images a page the first brings 30 and the second the remaining 10, of which 5 fill
    // the quota of 35.
    server.set_total("unsplash", 40);
    DownloadJob j = job({"sky"});
    j.use_source[ApiSource::Pixabay] = false;
    j.config.api_keys[ApiSource::Pexels] = "wrong-key";
    j.config.settings.max_per_keyword = 35;
    const ProgressState s = run(std::move(j));

    const auto errors = messages(s, LogLevel::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("Pexels", 0), 0u) << errors[0];
    // The log puts the source in brackets and then the message, which itself begins with the
    // service's name, so Pexels appears twice.
    EXPECT_NE(read_whole_file(dir / "error.log").value_or("").find("[Pexels] Pexels"),
              std::string::npos);
    EXPECT_EQ(requests_on("/search/photos").size(), 2u);
    EXPECT_TRUE(has_message(s, "\"sky\" 페이지 2 - 10장 발견 (전체 40)"));
    EXPECT_EQ(s.found, 35u);
    EXPECT_EQ(s.downloaded, 35u);
    EXPECT_EQ(s.status, RunStatus::Completed);
}

TEST_F(Engine, EmptyPageEndsThePairAndZeroQuotaQueuesNothing) {
    // Answers that report no page count: only the empty page ends the pair.
    nlohmann::json results = nlohmann::json::array();
    for (int i = 0; i < 5; ++i) {
        const std::string id = "e" + std::to_string(i);
        results.push_back({{"id", id},
                           {"width", 10},
                           {"height", 10},
                           {"urls", {{"full", image_url("/photo-" + id)}}}});
    }
    // Each of the two scripts answers one request: a page of five images, then an empty page. The
    // quota of 10 is still open after the first, so the run has to ask again.
    server.script("/search/photos", Reply::with_body(nlohmann::json{{"results", results}}.dump()));
    server.script("/search/photos", Reply::with_body(R"({"results":[]})"));
    // Holds for the second run, which meets the catalogue because the first one uses up both
    // scripts.
    server.set_total("unsplash", 5);
    DownloadJob j = job({"sky"});
    j.use_source[ApiSource::Pixabay] = j.use_source[ApiSource::Pexels] = false;
    j.config.settings.max_per_keyword = 10;
    ProgressState s = run(j);
    EXPECT_EQ(requests_on("/search/photos").size(), 2u);
    EXPECT_EQ(s.downloaded, 5u);

    server.clear_requests();
    j.keywords = {"tree"};
    j.use_source[ApiSource::Pixabay] = true;
    // A quota of zero does not prevent the search: the first page of each service is still asked
    // for and reported, but nothing from it is queued and no second page follows.
    j.config.settings.max_per_keyword = 0;
    s = run(j);
    EXPECT_EQ(requests_on("/search/photos").size(), 1u);
    EXPECT_EQ(requests_on("/api/").size(), 1u);
    EXPECT_TRUE(has_message(s, "\"tree\" 페이지 1 - 5장 발견 (전체 5)"));
    EXPECT_EQ(s.found, 0u);
    EXPECT_EQ(s.total, 0u);
    EXPECT_EQ(s.status, RunStatus::Completed);
}

TEST_F(Engine, NoActiveSourceCompletesWithoutRecords) {
    DownloadJob j = job({"sky"});
    j.use_source[ApiSource::Pixabay] = false;
    j.config.api_keys[ApiSource::Pexels].clear();
    j.config.api_keys[ApiSource::Unsplash] = "\t";
    const ProgressState s = run(std::move(j));
    EXPECT_EQ(s.status, RunStatus::Completed);
    std::vector<std::string> lines;
    for (const auto& e : s.logs) {
        lines.push_back(e.message);
    }
    // The two blanks in the first line surround an empty list of services. The run still goes
    // through all its stages and logs its usual closing line.
    EXPECT_EQ(lines, (std::vector<std::string>{"활성 API:  (0개)", "총 0장 다운로드 시작",
                                               "다운로드 완료!"}));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(s.keywords.at(0).status, KeywordStatus::Done);
    // The history file is written even though nothing was searched or saved.
    ASSERT_TRUE(fs::exists(dir / "history.json"));
    EXPECT_TRUE(saved_history().records.empty());
}

TEST_F(Engine, StopDuringSearch) {
    // The stop is raised while the first search is being answered. That answer is still used, so
    // its three images are queued, but no other search and no image request may follow.
    server.on_request([this](const standin::RecordedRequest& r) {
        if (r.path == "/api/") {
            stop->store(true);
        }
    });
    DownloadJob j = job({"sky", "tree"});
    j.use_source[ApiSource::Unsplash] = false;
    const ProgressState s = run(std::move(j));
    EXPECT_EQ(s.status, RunStatus::Stopped);
    EXPECT_EQ(requests_on("/api/").size(), 1u);
    EXPECT_TRUE(requests_on("/v1/search").empty());
    EXPECT_TRUE(requests_on("/get/").empty());
    // The keyword whose search was under way ends as Done, and the next one was never begun.
    EXPECT_EQ(s.keywords.at(0).status, KeywordStatus::Done);
    EXPECT_EQ(s.keywords.at(1).status, KeywordStatus::Waiting);
    EXPECT_TRUE(has_message(s, "총 3장 다운로드 시작"));
    // A stopped run logs the same last line as a complete one; the status is what tells them
    // apart.
    EXPECT_EQ(s.logs.back().message, "다운로드 완료!");
    EXPECT_TRUE(fs::exists(dir / "history.json"));
}

// The image whose transfer is under way when the stop comes is cut short (an image body has no
// time limit, so waiting for it could take for ever); what was saved before stays recorded.
TEST_F(Engine, StopDuringDownloadsKeepsWhatWasSaved) {
    std::atomic<int> images{0};
    server.on_request([&](const standin::RecordedRequest& r) {
        // The counter goes up for image requests alone, thanks to the order of the two conditions,
        // and equals 2 just once: the first image is saved by then and the second is in transfer.
        if (r.path.rfind("/get/", 0) == 0 && ++images == 2) {
            stop->store(true);
        }
    });
    DownloadJob j = job({"sky"});
    j.use_source[ApiSource::Pexels] = j.use_source[ApiSource::Unsplash] = false;
    const ProgressState s = run(std::move(j));
    EXPECT_EQ(s.status, RunStatus::Stopped);
    EXPECT_EQ(s.downloaded, 1u);
    // The image that was cut counts neither as failed nor as saved, so downloaded and failed add
    // up to less than the three queued.
    EXPECT_EQ(s.failed, 0u);
    EXPECT_EQ(requests_on("/get/").size(), 2u);
    EXPECT_EQ(s.logs.back().message, "다운로드 완료!");
    const DownloadHistory h = saved_history();
    ASSERT_EQ(h.records.size(), 1u);
    EXPECT_EQ(h.records[0].count, 1u);
    EXPECT_EQ(h.image_ids.size(), 1u);
}

TEST_F(Engine, PauseHoldsDownloadsAndStopEndsTheWait) {
    pause->store(true);
    DownloadJob j = job({"sky"});
    j.use_source[ApiSource::Pexels] = j.use_source[ApiSource::Unsplash] = false;
    // run() would block until the end, and this test has to act during the run, so it resets the
    // record itself and starts the engine on a thread.
    progress->reset();
    std::thread worker(run_download_job, std::move(j));
    // The pause does not hold the searches: the run reaches this status with its three images
    // queued and waits only before the first of them.
    while (progress->snapshot().status != RunStatus::Downloading) {
        std::this_thread::sleep_for(2ms);
    }
    // Many times the 5 ms at which the pause flag is polled, so an image request that ignored the
    // pause would have arrived by now.
    std::this_thread::sleep_for(60ms);
    EXPECT_TRUE(requests_on("/get/").empty());
    stop->store(true);
    worker.join();
    const ProgressState s = progress->snapshot();
    EXPECT_EQ(s.status, RunStatus::Stopped);
    EXPECT_TRUE(requests_on("/get/").empty());
    EXPECT_EQ(s.total, 3u);
}

TEST_F(Engine, ResumeAfterPauseCompletes) {
    pause->store(true);
    DownloadJob j = job({"sky"});
    j.use_source[ApiSource::Pexels] = j.use_source[ApiSource::Unsplash] = false;
    progress->reset();
    std::thread worker(run_download_job, std::move(j));
    while (progress->snapshot().status != RunStatus::Downloading) {
        std::this_thread::sleep_for(2ms);
    }
    // Leaves time for several polls of the pause flag, so the run is really held before it is let
    // go.
    std::this_thread::sleep_for(30ms);
    pause->store(false);
    worker.join();
    const ProgressState s = progress->snapshot();
    EXPECT_EQ(s.status, RunStatus::Completed);
    EXPECT_EQ(s.downloaded, 3u);
}

// The worker's copy of the history is the file as it was when the run started; another run
// that saves the file meanwhile (a second copy of the program on the same folders) loses
// nothing when this one saves at its end: both runs' images, records and counts are kept.
TEST_F(Engine, TwoRunsOnOneHistoryLoseNothing) {
    // One image of the first run is known beforehand. That run takes the next three instead, so
    // the final total is 1 + 3 + 3 = 7.
    const std::string known = server.catalogue_ids("pixabay", "sky", 0, 1)[0];
    DownloadHistory before;
    before.mark_saved("pixabay", known, std::string(64, 'a'));
    before.add_record({"old", "2025-03-01 14:07", 1, 0, "전체", "/old"});
    ASSERT_TRUE(before.save(dir / "history.json"));

    pause->store(true);
    progress->reset();
    std::thread worker(run_download_job, only(job({"sky"}), "pixabay"));
    while (progress->snapshot().status != RunStatus::Downloading) {
        std::this_thread::sleep_for(2ms);
    }
    // Held at the gate with its copy loaded, the first run leaves the file as it was while a
    // second run, on another keyword, goes from start to end.
    EXPECT_EQ(saved_history(), before);
    DownloadJob second = only(job({"tree"}), "pexels");
    // The second run gets a record, a log and a pause flag of its own, or it would wait with the
    // first one. It still shares the download folder and the history file, which is the point of
    // the test.
    second.progress = std::make_shared<SharedProgress>(dir / "second.log");
    second.pause_flag = std::make_shared<std::atomic<bool>>(false);
    run_download_job(second);
    ASSERT_EQ(second.progress->snapshot().status, RunStatus::Completed);
    ASSERT_EQ(second.progress->snapshot().downloaded, 3u);
    pause->store(false);
    worker.join();
    ASSERT_EQ(progress->snapshot().status, RunStatus::Completed);
    EXPECT_EQ(progress->snapshot().downloaded, 3u);

    const DownloadHistory after = saved_history();
    EXPECT_EQ(after.total_downloaded, 7u);
    EXPECT_EQ(after.image_ids.size(), 7u);
    EXPECT_EQ(after.file_hashes.size(), 7u);
    EXPECT_TRUE(after.has_image("pixabay", known));
    for (const std::string& id : server.catalogue_ids("pexels", "tree", 0, 3)) {
        EXPECT_TRUE(after.has_image("pexels", id)) << id;
    }
    // Four ids: the one known from the start and the three the first run saved after it.
    for (const std::string& id : server.catalogue_ids("pixabay", "sky", 0, 4)) {
        EXPECT_TRUE(after.has_image("pixabay", id)) << id;
    }
    ASSERT_EQ(after.records.size(), 3u);
    EXPECT_EQ(after.records[0], before.records[0]);
    // Records follow the time of saving and not of starting: the run on "tree" ended while the
    // other was held, so it comes before "sky".
    EXPECT_EQ(after.records[1].keyword, "tree");
    EXPECT_EQ(after.records[2].keyword, "sky");
    EXPECT_EQ(after.records[2].count, 3u);
}

// A history.json broken while a run is under way is found when the run saves: it is set aside,
// named in one Error line and handed to the window, and the run's own copy is written whole.
TEST_F(Engine, AHistoryBrokenDuringTheRunIsSetAsideWhenItSaves) {
    const fs::path history = dir / "history.json";
    DownloadHistory before;
    before.add_record({"old", "2025-03-01 14:07", 1, 0, "전체", "/old"});
    ASSERT_TRUE(before.save(history));

    pause->store(true);
    progress->reset();
    std::thread worker(run_download_job, only(job({"sky"}), "pixabay"));
    while (progress->snapshot().status != RunStatus::Downloading) {
        std::this_thread::sleep_for(2ms);
    }
    // The run has loaded its copy by now, so the damaged file is not met before the save at the
    // end.
    ASSERT_TRUE(write_file_atomic(history, "{broken"));
    pause->store(false);
    worker.join();

    const ProgressState s = progress->snapshot();
    ASSERT_EQ(s.status, RunStatus::Completed);
    const SetAside expected{history, dir / "history.json.invalid", ""};
    EXPECT_EQ(s.set_aside, std::vector<SetAside>{expected});
    // The expected line is made by the same function the program uses, so what counts here is that
    // it is logged once and is the only error.
    EXPECT_EQ(messages(s, LogLevel::Error), std::vector<std::string>{set_aside_log_text(expected)});
    EXPECT_EQ(read_whole_file(dir / "history.json.invalid"), "{broken");
    const DownloadHistory after = saved_history();
    ASSERT_EQ(after.records.size(), 2u);
    EXPECT_EQ(after.records[0], before.records[0]);
    EXPECT_EQ(after.records[1].keyword, "sky");
    // Three and not four: the old record was added without marking an image as saved, and it is
    // the marking that raises the total.
    EXPECT_EQ(after.total_downloaded, 3u);
}

TEST_F(Engine, AttemptPolicy) {
    const std::string path = "/get/123_1280.jpg";
    const std::string bytes = server.image_bytes("pixabay", "123");
    struct Case {
        const char* name;
        std::vector<std::pair<Reply, int>> scripts;
        std::string url;  // empty: the image above
        bool stopped;
        bool got_bytes;
        std::size_t requests;
        std::vector<std::string> warnings;
        std::string error_prefix;  // empty: no error line
        std::uint32_t failed;
    };
    Reply truncated = Reply::with_body(std::string(4000, 'x'), "image/jpeg");
    truncated.cut = Reply::Cut::TruncateBody;
    // Bigger than the cap of these cases, sent without a length.
    Reply oversized = Reply::with_body(std::string(64 * 1024, 'x'), "image/jpeg");
    // Chunked, so no length is announced and the cap has to act on the bytes as they arrive.
    oversized.chunked = true;
    // All kinds of failure share one budget of three attempts: two 429 and a 404 end it, as three
    // 404 do. A 429 is warned about each time; other failures are tried again silently, and only
    // the last one makes an error line. A body over the cap is given up after one request, a plain
    // http address is refused without any, and a stop leaves neither line nor failure.
    const Case cases[] = {
        {"three 429",
         {{Reply::too_many_requests(1), 3}},
         "",
         false,
         false,
         3,
         {"속도 제한(429) - 0.02초 대기 후 재시도 (1/3)",
          "속도 제한(429) - 0.05초 대기 후 재시도 (2/3)",
          "속도 제한(429) - 0.1초 대기 후 재시도 (3/3)"},
         "속도 제한(429) - 재시도 3회 후 실패: pixabay_sky_123.jpg",
         1},
        {"two 429 then a 404",
         {{Reply::too_many_requests(1), 2}, {Reply::with_status(404), 1}},
         "",
         false,
         false,
         3,
         {"속도 제한(429) - 0.02초 대기 후 재시도 (1/3)",
          "속도 제한(429) - 0.05초 대기 후 재시도 (2/3)"},
         "요청 실패: 없는 주소 - HTTP status 404 (",
         1},
        {"429 then the image",
         {{Reply::too_many_requests(1), 1}},
         "",
         false,
         true,
         2,
         {"속도 제한(429) - 0.02초 대기 후 재시도 (1/3)"},
         "",
         0},
        {"three 404", {{Reply::with_status(404), 3}}, "", false, false, 3, {}, "요청 실패: ", 1},
        {"two 500 then the image", {{Reply::with_status(500), 2}}, "", false, true, 3, {}, "", 0},
        {"three cut bodies", {{truncated, 3}}, "", false, false, 3, {}, "다운로드 실패: ", 1},
        {"three empty bodies",
         {{Reply::with_body("", "image/jpeg"), 3}},
         "",
         false,
         false,
         3,
         {},
         "다운로드 실패: empty body (",
         1},
        {"an empty body then the image",
         {{Reply::with_body("", "image/jpeg"), 1}},
         "",
         false,
         true,
         2,
         {},
         "",
         0},
        {"three redirects without a location",
         {{Reply::with_status(302, "<html>moved</html>", "text/html"), 3}},
         "",
         false,
         false,
         3,
         {},
         "요청 실패: HTTP status 302 without a location (",
         1},
        {"too large is not fetched again",
         {{oversized, 3}},
         "",
         false,
         false,
         1,
         {},
         "다운로드 실패: 파일이 너무 큼 - body larger than 16384 bytes (",
         1},
        {"plain http is refused",
         {},
         "http://127.0.0.1:1/get/1_1280.jpg",
         false,
         false,
         0,
         {},
         "요청 실패: ",
         1},
        {"stopped before the first attempt", {}, "", true, false, 0, {}, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clear_scripts();
        server.clear_requests();
        for (const auto& [reply, times] : c.scripts) {
            server.script(path, reply, times);
        }
        // A record for each case, as fetch_image_bytes counts a failure itself and the counts of
        // the rows would add up.
        SharedProgress record(dir / "error.log");
        std::atomic<bool> halt{c.stopped};
        HttpAgent agent(AgentOptions{server.ca_file()});
        DownloadCandidate candidate{0, {}};
        candidate.hit.source = ApiSource::Pixabay;
        candidate.hit.id = "123";
        candidate.hit.download_url = c.url.empty() ? server.url(path) : c.url;

        const auto start = std::chrono::steady_clock::now();
        const auto got = fetch_image_bytes(agent, candidate, "pixabay_sky_123.jpg", record, halt,
                                           fast_pacing(), 16 * 1024);
        const auto took = std::chrono::steady_clock::now() - start;

        EXPECT_EQ(got.has_value(), c.got_bytes);
        if (c.got_bytes && got) {
            EXPECT_EQ(*got, bytes);
        }
        // Counts requests on any path, so a request sent somewhere else would be noticed too.
        EXPECT_EQ(server.requests().size(), c.requests);
        const ProgressState s = record.snapshot();
        EXPECT_EQ(messages(s, LogLevel::Warning), c.warnings);
        const auto errors = messages(s, LogLevel::Error);
        if (c.error_prefix.empty()) {
            EXPECT_TRUE(errors.empty());
        } else {
            EXPECT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors.empty() ? "" : errors[0].substr(0, c.error_prefix.size()),
                      c.error_prefix);
        }
        for (const auto& e : s.logs) {
            EXPECT_EQ(e.source, "pixabay");
        }
        EXPECT_EQ(s.failed, c.failed);
        EXPECT_EQ(s.by_source[ApiSource::Pixabay].failed, c.failed);
        // Three warnings mean that all three back-offs were waited, 20 + 50 + 100 = 170 ms. The
        // last one is waited as well, although no request follows it.
        if (c.warnings.size() == 3) {
            EXPECT_GE(took, 170ms);
        }
    }
}

TEST_F(Engine, ImagesGivenUpAreCountedAsFailedAndNamed) {
    const auto ids = server.catalogue_ids("pixabay", "sky", 0, 3);
    const auto path = [](const std::string& id) { return "/get/" + id + "_1280.jpg"; };
    // The first image is refused for all its attempts and the second is not found in any of its
    // own, which leaves one of the three to be saved.
    server.script(path(ids[0]), Reply::too_many_requests(1), 3);
    server.script(path(ids[1]), Reply::with_status(404), 3);
    const ProgressState s = run(only(job({"sky"}), "pixabay"));

    EXPECT_EQ(s.status, RunStatus::Completed);
    EXPECT_EQ(s.found, 3u);
    EXPECT_EQ(s.downloaded, 1u);
    EXPECT_EQ(s.skipped, 0u);
    EXPECT_EQ(s.failed, 2u);
    EXPECT_EQ(s.by_source[ApiSource::Pixabay].failed, 2u);
    expect_counts_add_up(s);
    EXPECT_EQ(messages(s, LogLevel::Error),
              (std::vector<std::string>{
                  "속도 제한(429) - 재시도 3회 후 실패: pixabay_sky_" + ids[0] + ".jpg",
                  "요청 실패: 없는 주소 - HTTP status 404 (" + image_url(path(ids[1])) + ")"}));
    const std::string log = read_whole_file(dir / "error.log").value_or("");
    // The three warnings of the refused image stay out of the error log; it holds one line for
    // each image given up.
    EXPECT_EQ(line_count(log), 2u) << log;
    EXPECT_NE(log.find(" [pixabay] 속도 제한(429) - 재시도 3회 후 실패: pixabay_sky_" + ids[0]),
              std::string::npos)
        << log;
    // Three attempts for each of the two lost images and one for the third make 7.
    EXPECT_EQ(requests_on("/get/").size(), 7u);
    EXPECT_EQ(files_under(download),
              std::vector<std::string>{"sky/pixabay_sky_" + ids[2] + ".jpg"});
}

TEST_F(Engine, ARareKeywordIsPagedUpToTheReportedTotalAndNoFurther) {
    for (const Service& service : kServices) {
        // One match less and one more than a full page: on Pixabay, with 200 a page, totals of 199
        // and 201 must lead to one and two requests.
        for (const std::uint32_t total : {service.per_page - 1, service.per_page + 1}) {
            SCOPED_TRACE(service.id + " " + std::to_string(total));
            start_over();
            server.set_total(service.id, total);
            // Known images keep the quota open without downloads.
            know(service.id, server.catalogue_ids(service.id, "rare", 0, total));
            DownloadJob j = only(job({"rare"}), service.id);
            // Far above the total, so the quota cannot end the paging and only the reported total
            // can.
            j.config.settings.max_per_keyword = 1000;
            const ProgressState s = run(std::move(j));

            EXPECT_EQ(requests_on(service.search_path).size(), total > service.per_page ? 2u : 1u);
            EXPECT_TRUE(messages(s, LogLevel::Error).empty());
            EXPECT_FALSE(fs::exists(dir / "error.log"));
            for (const ApiSource source : kAllSources) {
                // Known images count as found by their service, although none of them is queued.
                EXPECT_EQ(s.by_source[source].found, service.id == source_id(source) ? total : 0);
            }
            EXPECT_EQ(s.skipped, total);
            expect_counts_add_up(s);
            EXPECT_EQ(s.status, RunStatus::Completed);
        }
    }
}

TEST_F(Engine, HostileServers) {
    // Repeating pages: every page brings the same known images and claims endless more.
    for (const Service& service : kServices) {
        SCOPED_TRACE("repeating pages on " + service.id);
        start_over();
        const auto ids = server.catalogue_ids(service.id, "sky", 0, 3);
        know(service.id, ids);
        server.script(service.search_path, Reply::with_body(answer_of(service.id, ids, 3000000)),
                      -1);
        // Without a ceiling the run would go on for ever; this ends it as a failure instead.
        std::atomic<int> searches{0};
        server.on_request([&](const standin::RecordedRequest& r) {
            if (r.path == service.search_path && ++searches >= 20) {
                stop->store(true);
            }
        });
        const ProgressState s = run(only(job({"sky"}), service.id));
        // The second page brings no id that the first did not bring, and that ends the search
        // whatever total is claimed. The three images are counted as skipped once and not again
        // for the second page.
        EXPECT_EQ(requests_on(service.search_path).size(), 2u);
        EXPECT_EQ(s.status, RunStatus::Completed);
        EXPECT_EQ(s.skipped, 3u);
        expect_counts_add_up(s);
        EXPECT_TRUE(messages(s, LogLevel::Error).empty());
    }

    {
        SCOPED_TRACE("deep nesting");
        start_over();
        // A million levels would use up the stack of a parser that recurses without a limit, so
        // the answer must be refused while it is being read.
        const std::size_t depth = 1'000'000;
        server.script("/v1/search", Reply::with_body(R"({"photos":[],"x":)" +
                                                     std::string(depth, '[') +
                                                     std::string(depth, ']') + "}"));
        const ProgressState s = run(only(job({"sky"}), "pexels"));
        // The text before the brackets is 17 bytes long and its object is level 1, so the 64th
        // bracket, at byte 17 + 64 = 81, would open level 65. The second line is the run's own, as
        // the only search failed and nothing was saved.
        EXPECT_EQ(
            messages(s, LogLevel::Error),
            (std::vector<std::string>{"Pexels 파싱 실패: syntax error at byte 81: arrays and "
                                      "objects nested deeper than 64 levels",
                                      "다운로드 실패: 저장한 이미지가 없습니다 (검색 실패 1건)"}));
        EXPECT_EQ(requests_on("/v1/search").size(), 1u);
        EXPECT_EQ(s.status, RunStatus::Completed);
    }

    {
        SCOPED_TRACE("echoed keys");
        start_over();
        const standin::Keys& keys = server.keys();
        // Each answer quotes the key it was sent, cut off where the parser stops reading.
        server.script("/api/", Reply::with_body("{\"error\":\"key " + keys[ApiSource::Pixabay] + "\n"));
        server.script("/v1/search", Reply::with_body("{\"error\":\"" + keys[ApiSource::Pexels] + "\n"));
        server.script("/search/photos",
                      Reply::with_body("{\"error\": Client-ID " + keys[ApiSource::Unsplash] + "}"));
        const ProgressState s = run(job({"sky"}));
        // One line a service, then the run's end: nothing saved, every search failed.
        EXPECT_EQ(messages(s, LogLevel::Error).size(), 4u);
        const std::string log = read_whole_file(dir / "error.log").value_or("");
        EXPECT_EQ(line_count(log), 4u) << log;
        for (const std::string& key : keys.values) {
            // The first eight characters are enough to find a key that was cut short in a quoted
            // piece of the answer.
            EXPECT_EQ(log.find(key.substr(0, 8)), std::string::npos) << log;
            for (const auto& e : s.logs) {
                EXPECT_EQ(e.message.find(key.substr(0, 8)), std::string::npos) << e.message;
            }
        }
    }

    {
        SCOPED_TRACE("a key in an image address");
        start_over();
        const std::string id = "990001";
        // A hostile answer sends the image request, and its failure line, past another key.
        nlohmann::json answer = nlohmann::json::parse(answer_of("pexels", {id}, 1));
        // The answer comes from Pexels but holds the Unsplash key: the mask has to cover the keys
        // of all services and not just the one that was asked.
        answer["photos"][0]["src"]["original"] =
            image_url("/photos/" + id + "/x.jpeg?t=" + server.keys()[ApiSource::Unsplash]);
        server.script("/v1/search", Reply::with_body(answer.dump()));
        server.script("/photos/" + id + "/x.jpeg", Reply::with_status(404), 3);
        const ProgressState s = run(only(job({"sky"}), "pexels"));
        EXPECT_EQ(messages(s, LogLevel::Error),
                  std::vector<std::string>{"요청 실패: 없는 주소 - HTTP status 404 (" +
                                           image_url("/photos/" + id + "/x.jpeg?t=***") + ")"});
        const std::string log = read_whole_file(dir / "error.log").value_or("");
        EXPECT_EQ(log.find(server.keys()[ApiSource::Unsplash]), std::string::npos) << log;
        expect_counts_add_up(s);
    }

    {
        SCOPED_TRACE("keys echoed with JSON escapes");
        start_over();
        const standin::Keys& keys = server.keys();
        const auto escaped = [](const std::string& text) {
            std::string out;
            for (const char c : text) {
                char unit[8];
                std::snprintf(unit, sizeof unit, "\\u%04x", static_cast<unsigned char>(c));
                out += unit;
            }
            return out;
        };
        // One image saved, one that fails: the key reaches an id, a name, an address and an
        // error line, once decoded.
        const std::string answer =
            R"({"total":2,"total_pages":1,"results":[{"id":"a)" +
            escaped(keys[ApiSource::Unsplash]) + R"(b","width":10,"height":10,"urls":{"full":")" +
            image_url("/photo-h1") + R"("},"user":{"name":")" + escaped(keys[ApiSource::Pixabay]) +
            R"(","links":{"html":"https://unsplash.com/@)" + escaped(keys[ApiSource::Pexels]) +
            R"("}}},{"id":"c)" + escaped(keys[ApiSource::Pexels]) +
            R"(","width":10,"height":10,"urls":{"full":")" +
            image_url("/photo-" + escaped(keys[ApiSource::Unsplash])) + R"("}}]})";
        server.script("/search/photos", Reply::with_body(answer));
        // The address is masked once decoded and before it is used, so the image is asked for
        // under the asterisks, and the 404 has to wait there.
        server.script("/photo-***", Reply::with_status(404), 3);
        DownloadJob j = only(job({"sky"}), "unsplash");
        j.config.settings.max_per_keyword = 2;
        const ProgressState s = run(std::move(j));

        EXPECT_EQ(s.downloaded, 1u);
        EXPECT_EQ(s.failed, 1u);
        // The id reads a***b once the key is masked. Asterisks are forbidden in file names, so the
        // file has underscores instead, while the history keeps the masked id as it is.
        EXPECT_EQ(files_under(download), std::vector<std::string>{"sky/unsplash_sky_a___b.jpg"});
        EXPECT_TRUE(saved_history().has_image("unsplash", "a***b"));
        // From here on the texts the run left are gathered: recent names, log lines, request
        // addresses, file names and file contents. No whole key may occur in one of them.
        std::vector<std::string> texts(s.recent_files.begin(), s.recent_files.end());
        for (const auto& e : s.logs) {
            texts.push_back(e.message);
        }
        // Unsplash is sent its key in a header, so the path and query of a request have no reason
        // to hold one.
        for (const auto& r : server.requests()) {
            texts.push_back(r.path + "?" + r.query);
        }
        for (const auto& file : files_under(dir)) {
            texts.push_back(file);
            texts.push_back(read_whole_file(dir / path_from_utf8(file)).value_or(""));
        }
        // Added last so that texts.back() is the credits file: the masked id must be found there,
        // which shows that the row was written.
        texts.push_back(read_whole_file(download / "credits.csv").value_or(""));
        EXPECT_NE(texts.back().find("a***b"), std::string::npos) << texts.back();
        for (const std::string& key : keys.values) {
            for (const auto& text : texts) {
                EXPECT_EQ(text.find(key), std::string::npos) << text;
            }
        }
        expect_counts_add_up(s);
    }

    {
        SCOPED_TRACE("control characters");
        start_over();
        // The answer imitates a line of the program's own log and adds a terminal escape. Written
        // raw, its second part would stand on a line by itself and look like a finished run.
        server.script("/api/", Reply::with_body("oops\n00:00:00 [시스템] 다운로드 완료!\x1b[2J\r"));
        const ProgressState s = run(only(job({"sky"}), "pixabay"));
        const std::string log = read_whole_file(dir / "error.log").value_or("");
        // One line for the answer that could not be read and one for the run in which every search
        // failed.
        EXPECT_EQ(line_count(log), 2u) << log;
        EXPECT_NE(log.find(" | 응답: oops\\n00:00:00 [시스템] 다운로드 완료!\\u001b[2J\\r\n"),
                  std::string::npos)
            << log;
        EXPECT_EQ(log.find('\x1b'), std::string::npos);
        EXPECT_EQ(log.find('\r'), std::string::npos);
        EXPECT_EQ(messages(s, LogLevel::Error).size(), 2u);
    }

    {
        SCOPED_TRACE("empty bodies");
        start_over();
        const auto ids = server.catalogue_ids("unsplash", "sky", 0, 2);
        for (const auto& id : ids) {
            server.script("/photo-" + id, Reply::with_body("", "image/jpeg"), -1);
        }
        DownloadJob j = only(job({"sky"}), "unsplash");
        j.config.settings.max_per_keyword = 2;
        const ProgressState s = run(std::move(j));
        EXPECT_EQ(s.downloaded, 0u);
        EXPECT_EQ(s.failed, 2u);
        EXPECT_EQ(s.skipped, 0u);
        expect_counts_add_up(s);
        const auto errors = messages(s, LogLevel::Error);
        EXPECT_EQ(errors.size(), 2u);
        for (const auto& error : errors) {
            EXPECT_EQ(error.rfind("다운로드 실패: empty body (", 0), 0u) << error;
        }
        EXPECT_TRUE(files_under(download).empty());
        // The digest of an empty body must not enter the history, since it would be the same for
        // each empty body that comes later.
        EXPECT_TRUE(saved_history().file_hashes.empty());
    }

    {
        SCOPED_TRACE("oversized bodies without a length");
        start_over();
        Reply oversized = Reply::with_body(std::string(64 * 1024, 'x'), "image/jpeg");
        oversized.chunked = true;
        for (const auto& id : server.catalogue_ids("pixabay", "sky", 0, 3)) {
            server.script("/get/" + id + "_1280.jpg", oversized, -1);
        }
        DownloadJob j = only(job({"sky"}), "pixabay");
        j.max_image_body = 16 * 1024;
        const ProgressState s = run(std::move(j));
        // One request for each image: a body beyond the cap would be just as large the next time.
        EXPECT_EQ(requests_on("/get/").size(), 3u);
        EXPECT_EQ(s.failed, 3u);
        expect_counts_add_up(s);
        for (const auto& error : messages(s, LogLevel::Error)) {
            EXPECT_EQ(
                error.rfind("다운로드 실패: 파일이 너무 큼 - body larger than 16384 bytes (", 0),
                0u)
                << error;
        }
        EXPECT_TRUE(files_under(download).empty());
    }
}

// An image body has no limit on its whole time, only on stalling and on its size; a transfer
// cut for either is not tried again, and a stop cuts one short.
TEST_F(Engine, SlowLinks) {
    const std::string id = server.catalogue_ids("pixabay", "sky", 0, 1)[0];
    const std::string path = "/get/" + id + "_1280.jpg";
    std::string large(std::size_t{2} << 20, '\0');
    for (std::size_t i = 0; i < large.size(); ++i) {
        // A pattern that changes along the body, so that a piece lost, doubled or out of order
        // shows up when the saved file is compared.
        large[i] = static_cast<char>((i * 7919) >> 5);
    }
    // 32 pieces with a pause before each but the first (the agent's tests show that such a
    // body outlasts the limit on a whole search answer).
    Reply slow = Reply::with_body(large, "image/jpeg");
    // Pieces of 64 KiB make 32 of the 2 MiB, and 31 pauses of 25 ms add at least 775 ms to the
    // transfer.
    slow.trickle_bytes = 64 * 1024;
    slow.trickle_pause = 25ms;
    // 500 bytes a second for ever: below the stall limit.
    Reply trickle = Reply::with_body(std::string(100, 'x'), "image/jpeg");
    trickle.trickle_bytes = 100;
    trickle.trickle_pause = 200ms;
    trickle.endless = true;
    // As fast as the link goes, for ever: only the image cap ends it.
    Reply flood = Reply::with_body(std::string(16 * 1024, 'x'), "image/jpeg");
    flood.endless = true;
    struct Case {
        const char* name;
        Reply reply;
        bool stop_on_request;
        // Short only where the body stalls by design, so a busy machine cannot make it strike.
        std::chrono::seconds stall_time;
        std::uint32_t downloaded;
        std::string error_prefix;  // empty: no error line
        RunStatus status;
    };
    // Each row has one thing that can end its transfer: the end of the body, the stall limit, the
    // cap or the stop. The last two slow bodies are the same; what differs is a stall time of 30
    // s, which leaves the stop to act first.
    const Case cases[] = {
        {"a slow large image is saved", slow, false, 30s, 1, "", RunStatus::Completed},
        {"an endless slow body stalls once", trickle, false, 1s, 0,
         "다운로드 실패: 전송 멈춤 - transfer stalled after ", RunStatus::Completed},
        {"an endless body passes the cap once", flood, false, 30s, 0,
         "다운로드 실패: 파일이 너무 큼 - body larger than 4194304 bytes (", RunStatus::Completed},
        {"a stop ends an endless body", trickle, true, 30s, 0, "", RunStatus::Stopped},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start_over();
        server.script(path, c.reply, -1);
        if (c.stop_on_request) {
            server.on_request([&](const standin::RecordedRequest& r) {
                if (r.path == path) {
                    stop->store(true);
                }
            });
        }
        DownloadJob j = only(job({"sky"}), "pixabay");
        j.config.settings.max_per_keyword = 1;
        j.agent_options.stall_time = c.stall_time;
        // 4 MiB, the 4194304 bytes of the expected message. It is twice the slow image, so that
        // one passes under the cap.
        j.max_image_body = std::size_t{4} << 20;
        const ProgressState s = run(std::move(j));

        EXPECT_EQ(requests_on(path).size(), 1u);
        EXPECT_EQ(s.status, c.status);
        EXPECT_EQ(s.downloaded, c.downloaded);
        // A transfer ended by a stop is no failure, so the rows without an error line must show
        // zero.
        EXPECT_EQ(s.failed, c.error_prefix.empty() ? 0u : 1u);
        const auto errors = messages(s, LogLevel::Error);
        if (c.error_prefix.empty()) {
            EXPECT_TRUE(errors.empty()) << errors.front();
        } else {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0].rfind(c.error_prefix, 0), 0u) << errors[0];
        }
        if (c.downloaded > 0) {
            EXPECT_EQ(read_whole_file(download / "sky" / ("pixabay_sky_" + id + ".jpg")), large);
        } else {
            EXPECT_TRUE(files_under(download).empty());
        }
    }
}

TEST_F(Engine, AStartRemovesItsOwnLeftoversWhereTheRunWrites) {
    // Above any process id the system hands out.
    const std::string gone = "4194305";
    const std::string own = std::to_string(current_process_id());
    struct Case {
        std::string file;  // under the download folder
        bool removed;
    };
    // Leftovers come in two forms: a target name followed by the marker, a process id and a
    // counter, and an image name of this program followed by ".part". The second needs a service
    // prefix and a known image ending, so holiday.jpg.part, notes.part and the gif stay. Only the
    // download folder and the folders of this run's keywords are looked at, not their sub-folders
    // and not "moon".
    const Case cases[] = {
        {"credits.csv.glintridge-tmp-" + gone + "-0", true},
        {"credits.csv.glintridge-tmp-" + gone + "-7", true},
        {"sky/pixabay_sky_1.jpg.glintridge-tmp-" + gone + "-3", true},
        {"sky/pixabay_sky_2.jpg.part", true},
        {"sky/unsplash_sky_x-y.webp.part", true},
        {"pexels_sky_3.png.part", true},
        {"sea/pixabay_sea_4.jpg.part", true},
        // May be being written now.
        {"credits.csv.glintridge-tmp-" + own + "-0", false},
        // Not the program's, or not in a folder this run writes to.
        {"sky/holiday.jpg.part", false},
        {"sky/pixabay_sky_5.jpg", false},
        {"sky/notes.part", false},
        {"sky/pixabay_sky_6.gif.part", false},
        {"credits.csv.glintridge-tmp-x-0", false},
        {"moon/pixabay_moon_7.jpg.part", false},
        {"moon/credits.csv.glintridge-tmp-" + gone + "-0", false},
        {"sky/deeper/pixabay_sky_8.jpg.part", false},
    };
    for (const auto& c : cases) {
        const fs::path path = download / path_from_utf8(c.file);
        fs::create_directories(path.parent_path());
        ASSERT_TRUE(write_file_atomic(path, "x")) << c.file;
    }
    // A folder named like a leftover is not a file the program left.
    fs::create_directories(download / ("sky/pixabay_sky_9.jpg.glintridge-tmp-" + gone + "-1"));
    DownloadJob j = only(job({"sky", "sea"}), "pixabay");
    j.config.settings.max_per_keyword = 1;
    const ProgressState s = run(std::move(j));
    EXPECT_EQ(s.downloaded, 2u);
    for (const auto& c : cases) {
        // Uses NE because the two values are opposites: a file exists exactly when it was not to
        // be removed.
        EXPECT_NE(fs::exists(download / path_from_utf8(c.file)), c.removed) << c.file;
    }
    EXPECT_TRUE(
        fs::is_directory(download / ("sky/pixabay_sky_9.jpg.glintridge-tmp-" + gone + "-1")));

    // Without sub-folders only the download folder itself is written to.
    start_over();
    // The same kind of leftover in both places; the flat run may take only the one in the folder
    // it writes to.
    for (const std::string file : {"pixabay_sky_1.jpg.part", "sky/pixabay_sky_2.jpg.part"}) {
        fs::create_directories((download / file).parent_path());
        ASSERT_TRUE(write_file_atomic(download / file, "x"));
    }
    DownloadJob flat = only(job({"sky"}), "pixabay");
    flat.config.settings.create_subfolder = false;
    flat.config.settings.max_per_keyword = 1;
    run(std::move(flat));
    EXPECT_FALSE(fs::exists(download / "pixabay_sky_1.jpg.part"));
    EXPECT_TRUE(fs::exists(download / "sky/pixabay_sky_2.jpg.part"));
}

// Every name fits the system, and a second run finds the files under the same names.
TEST_F(Engine, LongKeywordsAndIdsAreSavedUnderShortenedNames) {
    const std::string keyword = repeated("가", 200);
    std::string long_id;
    for (std::size_t i = 0; i < 300; ++i) {
        long_id += static_cast<char>('a' + i % 26);
    }
    nlohmann::json answer = nlohmann::json::parse(answer_of("unsplash", {"x"}, 1));
    // The answer is built with a short id and the long one is put in afterwards, so the image
    // address keeps its short path.
    answer["results"][0]["id"] = long_id;
    server.script("/search/photos", Reply::with_body(answer.dump()), -1);
    DownloadJob j = job({keyword});
    // Pixabay brings a long keyword with a short id, Unsplash a long id. Those are the two ways a
    // name gets too long, and they make two files.
    j.use_source[ApiSource::Pexels] = false;
    j.config.settings.max_per_keyword = 1;
    const ProgressState first = run(j);
    EXPECT_EQ(first.downloaded, 2u);
    EXPECT_TRUE(messages(first, LogLevel::Error).empty());

    // The limits of the system the test runs on, so the exact names differ between machines and
    // the checks below follow the rules instead.
    const NameLimits limits = system_name_limits();
    const auto saved = files_under(download);
    ASSERT_EQ(saved.size(), 2u);
    for (const auto& file : saved) {
        const fs::path path = download / path_from_utf8(file);
        const std::string folder = path_to_utf8(path.parent_path().filename());
        const std::string name = path_to_utf8(path.filename());
        EXPECT_LE(name_length(folder, limits), limits.name) << file;
        EXPECT_LE(name_length(name, limits) + kTempSuffixMax, limits.name) << file;
        // The folder name must be the beginning of the keyword: cut, with nothing replaced or
        // added.
        EXPECT_EQ(keyword.rfind(folder, 0), 0u) << folder;
        if (limits.path != 0) {
            EXPECT_LE(name_length(path_to_utf8(path), limits) + kTempSuffixMax, limits.path);
        }
        if (name.starts_with("pixabay_")) {
            const std::string id = server.catalogue_ids("pixabay", keyword, 0, 1)[0];
            EXPECT_TRUE(name.ends_with("_" + id + ".jpg")) << name;
            // What remains after the 8 characters of "pixabay_", the id, and 5 for the underscore
            // before the id and ".jpg" is the part of the keyword that was kept.
            EXPECT_EQ(keyword.rfind(name.substr(8, name.size() - 8 - id.size() - 5), 0), 0u);
        } else {
            // As much of the id as the limits leave room for, which a long download folder on
            // Windows makes short.
            const std::string mark = "~" + sha256_hex(long_id).substr(0, 16) + ".jpg";
            ASSERT_TRUE(name.starts_with("unsplash__") && name.ends_with(mark)) << name;
            // The 10 characters are "unsplash__"; between them and the mark stands the beginning
            // of the id.
            EXPECT_EQ(long_id.rfind(name.substr(10, name.size() - 10 - mark.size()), 0), 0u)
                << name;
        }
    }

    // Without the history only the files themselves tell that the images are saved.
    fs::remove(dir / "history.json");
    server.clear_requests();
    const ProgressState second = run(j);
    // The names are worked out again from the same keyword and ids, and both files are found
    // before an image request is sent.
    EXPECT_EQ(second.downloaded, 0u);
    EXPECT_EQ(second.skipped, 2u);
    EXPECT_TRUE(requests_on("/get/").empty());
    EXPECT_TRUE(requests_on("/photo-").empty());
    EXPECT_EQ(files_under(download), saved);
}

TEST_F(Engine, AFolderDeletedMidRunIsMadeAgainBeforeTheNextWrite) {
    for (const bool subfolder : {false, true}) {
        SCOPED_TRACE(subfolder ? "with sub-folders" : "without sub-folders");
        start_over();
        const auto ids = server.catalogue_ids("pixabay", "sky", 0, 3);
        // The second image's request finds the first saved; the folder goes before it is answered.
        server.on_request([&](const standin::RecordedRequest& r) {
            if (r.path == "/get/" + ids[1] + "_1280.jpg") {
                // With an error code a removal that fails does not throw inside the server's
                // callback.
                std::error_code ignored;
                fs::remove_all(download, ignored);
            }
        });
        DownloadJob j = only(job({"sky"}), "pixabay");
        j.config.settings.create_subfolder = subfolder;
        const ProgressState s = run(std::move(j));

        // The first image counts as saved although its file went with the folder: it was written
        // before the removal, and counts are not taken back.
        EXPECT_EQ(s.downloaded, 3u);
        EXPECT_EQ(s.failed, 0u);
        EXPECT_TRUE(messages(s, LogLevel::Error).empty());
        const std::string folder = subfolder ? "sky/" : "";
        // The files of the second and third image alone. Had the folder been made only once at the
        // start, these two writes would have failed.
        EXPECT_EQ(files_under(download),
                  (std::vector<std::string>{folder + "pixabay_sky_" + ids[1] + ".jpg",
                                            folder + "pixabay_sky_" + ids[2] + ".jpg"}));
    }
}

TEST_F(Engine, AFailedHistorySaveIsReportedAndTheImagesStay) {
    DownloadJob j = only(job({"sky"}), "pixabay");
    // The folder of this file does not exist, and the save is expected to fail rather than create
    // it. The images are written by then and have to stay.
    const fs::path history = dir / "missing" / "history.json";
    j.history_file = history;
    const ProgressState s = run(std::move(j));

    EXPECT_EQ(s.status, RunStatus::Completed);
    EXPECT_EQ(files_under(download).size(), 3u);
    const auto errors = messages(s, LogLevel::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("기록 저장 실패: ", 0), 0u) << errors[0];
    const std::string where = " (" + path_to_utf8(history) + ")";
    // The min keeps the start position from wrapping below zero if the message is shorter than the
    // expected end; the comparison then simply fails.
    EXPECT_EQ(errors[0].substr(errors[0].size() - std::min(errors[0].size(), where.size())), where);
    // Some text has to stand between the prefix and the path: the reason for the failure, whose
    // wording is left open.
    EXPECT_GT(errors[0].size(), std::string("기록 저장 실패: ").size() + where.size());
    const std::string log = read_whole_file(dir / "error.log").value_or("");
    EXPECT_NE(log.find(" [시스템] 기록 저장 실패: "), std::string::npos) << log;
    EXPECT_EQ(s.logs.back().message, "다운로드 완료!");
}

// A stand-in of its own, with limits a test sets, for the runs of one quota case.
struct LimitedServer {
    explicit LimitedServer(standin::Limits limits) : server(options(std::move(limits))) {}

    // Static, as it is called while the server member is being built from its result.
    static standin::Options options(standin::Limits limits) {
        standin::Options o;
        o.limits = limits;
        return o;
    }

    void point(DownloadJob& j) const {
        j.endpoints = server.endpoints();
        j.agent_options.ca_file = server.ca_file();
    }

    // Compares the whole path, unlike requests_on, which takes a prefix.
    std::size_t searches(std::string_view path) const {
        const auto requests = server.requests();
        return static_cast<std::size_t>(
            std::count_if(requests.begin(), requests.end(),
                          [&](const standin::RecordedRequest& r) { return r.path == path; }));
    }

    standin::StandIn server;
};

TEST_F(Engine, ASpentQuotaEndsItsServiceWithOneWarningAndTheOthersGoOn) {
    struct Case {
        const char* name;
        std::string id;
        std::string search_path;
        standin::Limits limits;
        std::string warning;
    };
    standin::Limits unsplash;
    // Two requests in 3600 seconds: a reset too far away to be waited for, which is what makes the
    // quota count as spent.
    unsplash.unsplash = {2, 3600};
    standin::Limits unsplash_429 = unsplash;
    unsplash_429.unsplash_says_429 = true;
    standin::Limits pexels;
    pexels.pexels_hourly = {2, 3600};
    const Case cases[] = {
        // Its headers tell that nothing remains and no reset within the wait: the third
        // keyword's request is never sent.
        {"Unsplash spent mid-run", "unsplash", "/search/photos", unsplash,
         "Unsplash 요청 한도 소진 - 남은 검색 건너뜀"},
        {"Unsplash answering 429", "unsplash", "/search/photos", unsplash_429,
         "Unsplash 요청 한도 소진 - 남은 검색 건너뜀"},
        // A 429 without headers: the hourly limit the monthly headers never mention.
        {"Pexels 429 without headers", "pexels", "/v1/search", pexels,
         "Pexels 요청 한도 소진 - 남은 검색 건너뜀"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start_over();
        LimitedServer limited(c.limits);
        const ApiSource spent = *source_from_id(c.id);
        DownloadJob j = job({"sky", "tree", "sea"});
        limited.point(j);
        // Two requests are answered; the third keyword meets the limit, told by the headers or
        // by a refusal.
        const ProgressState first = run(j);
        std::vector<std::string> warnings{c.warning};
        if (spent == ApiSource::Unsplash) {
            // Its saved images cannot be told either: said once.
            warnings.push_back("Unsplash 다운로드 기록 실패: 요청 한도 소진 - 남은 기록 건너뜀");
        }
        EXPECT_EQ(messages(first, LogLevel::Warning), warnings);
        EXPECT_TRUE(first.quota_spent[spent]);
        // The spent service answered two keywords with three images each, 6 in all. The other two
        // services finished all three keywords with 9 each, which gives 6 + 18 = 24.
        EXPECT_EQ(first.by_source[spent].found, 6u);
        EXPECT_EQ(first.downloaded, 24u);

        // A program started afresh learns it from the refusal of its first request and asks
        // no more; the other services finish.
        limited.server.clear_requests();
        // An empty book stands for the fresh start, without what the first run learned. The server
        // still counts the same hour, so it refuses at once.
        j.quotas = std::make_shared<QuotaBook>();
        j.keywords = {"leaf", "moon"};
        const ProgressState s = run(j);
        EXPECT_EQ(s.status, RunStatus::Completed);
        EXPECT_TRUE(messages(s, LogLevel::Error).empty());
        EXPECT_EQ(messages(s, LogLevel::Warning), std::vector<std::string>{c.warning});
        EXPECT_EQ(limited.searches(c.search_path), 1u);
        EXPECT_TRUE(s.quota_spent[spent]);
        EXPECT_EQ(s.by_source[spent].found, 0u);
        for (const ApiSource other : kAllSources) {
            if (other != spent) {
                EXPECT_EQ(s.by_source[other].found, 6u) << source_id(other);
                EXPECT_FALSE(s.quota_spent[other]);
            }
        }
        // Two services with two keywords and three images each; the refused one adds nothing.
        EXPECT_EQ(s.downloaded, 12u);
        expect_counts_add_up(s);
    }
}

TEST_F(Engine, AShortResetIsWaitedOutAndTheRefusedPageSentAgain) {
    // One request every three seconds.
    standin::Limits limits;
    limits.pixabay = {1, 3};
    LimitedServer limited(limits);
    DownloadJob j = only(job({"sky", "tree"}), "pixabay");
    limited.point(j);

    // Known from the answers: the second keyword waits for the reset before its request.
    ProgressState s = run(j);
    EXPECT_EQ(s.status, RunStatus::Completed);
    EXPECT_TRUE(messages(s, LogLevel::Error).empty());
    auto warnings = messages(s, LogLevel::Warning);
    ASSERT_EQ(warnings.size(), 1u);
    // The number of seconds depends on how quickly the machine got here, so only the text around
    // it is compared.
    EXPECT_TRUE(warnings[0].starts_with("Pixabay 요청 한도 도달 - ") &&
                warnings[0].ends_with("초 대기"))
        << warnings[0];
    EXPECT_EQ(limited.searches("/api/"), 2u);
    EXPECT_EQ(s.downloaded, 6u);
    ASSERT_TRUE(s.quotas[ApiSource::Pixabay].limit.has_value());
    EXPECT_EQ(*s.quotas[ApiSource::Pixabay].limit, 1u);
    // The record names a service only while its reset is waited for; once the run is over nothing
    // may be left there.
    EXPECT_FALSE(s.quota_wait_source.has_value());

    // Unknown to a program that starts afresh: the request is refused, the reset waited out,
    // and the same page sent once more. The refusal is scripted, so it comes however long
    // the machine took since the run above.
    Reply refused = Reply::with_status(429, "API rate limit exceeded");
    // Nothing remains and the reset is one second away, short enough to be waited out instead of
    // giving the service up.
    refused.headers = {
        {"X-RateLimit-Limit", "100"}, {"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset", "1"}};
    // Scripted on the fixture's own server, to which this new job points, and no longer on the
    // limited one.
    server.script("/api/", refused);
    s = run(only(job({"sea"}), "pixabay"));
    warnings = messages(s, LogLevel::Warning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with("Pixabay 요청 한도 도달 - ")) << warnings[0];
    const auto searches = requests_on("/api/");
    ASSERT_EQ(searches.size(), 2u);
    // Path and query are equal: the page that was refused is asked for again and not the next one.
    EXPECT_EQ(searches[0], searches[1]);
    EXPECT_EQ(s.downloaded, 3u);
    EXPECT_FALSE(s.quota_spent[ApiSource::Pixabay]);
}

TEST_F(Engine, ARefusedKeyIsSaidOnceAndNeverSentAgain) {
    // The services do not agree on the status for a wrong key: Pixabay answers 400, the other two
    // 401. The message shows the status but has the same wording for all three.
    const struct {
        std::string id;
        std::string search_path;
        std::string error;
    } cases[] = {
        {"pixabay", "/api/", "Pixabay API 키 거부 (400) - 설정에서 키를 확인하세요"},
        {"pexels", "/v1/search", "Pexels API 키 거부 (401) - 설정에서 키를 확인하세요"},
        {"unsplash", "/search/photos", "Unsplash API 키 거부 (401) - 설정에서 키를 확인하세요"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        start_over();
        DownloadJob j = job({"sky", "tree"});
        const ApiSource refused = *source_from_id(c.id);
        j.config.api_keys[refused] = "not-the-key";
        const ProgressState s = run(std::move(j));

        EXPECT_EQ(messages(s, LogLevel::Error), std::vector<std::string>{c.error});
        EXPECT_EQ(requests_on(c.search_path).size(), 1u);
        EXPECT_EQ(s.by_source[refused].found, 0u);
        // One failed search although there are two keywords: the second is never sent, so it does
        // not count as failed either.
        EXPECT_EQ(s.by_source[refused].failed_searches, 1u);
        EXPECT_EQ(s.search_failure, "API 키 거부");
        // The other two services saved 2 × 2 × 3 = 12 images, so the run as a whole did not fail,
        // even with a reason for the failed search on record.
        EXPECT_FALSE(run_failed(s));
        EXPECT_EQ(s.logs.back().message, "다운로드 완료!");
        EXPECT_EQ(s.downloaded, 12u);
        EXPECT_EQ(s.status, RunStatus::Completed);
    }
}

TEST_F(Engine, ARunWhoseSearchesAllFailedSaysSoInsteadOfComplete) {
    std::uint16_t closed_port = 0;
    {
        // Lives in this block only. Once it is gone its port is closed, and a connection to it is
        // refused instead of timing out.
        standin::StandIn gone;
        closed_port = gone.port();
    }
    const struct {
        const char* name;
        bool server_gone;
        std::string reason;
    } cases[] = {
        {"every search answered 500", false, "서버 오류"},
        {"no server at all", true, "연결 거부"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start_over();
        for (const char* path : {"/api/", "/v1/search", "/search/photos"}) {
            server.script(path, Reply::with_status(500, "down"), -1);
        }
        DownloadJob j = job({"sky", "tree"});
        if (c.server_gone) {
            for (Endpoint& endpoint : j.endpoints.values) {
                endpoint.port = closed_port;
            }
        }
        const ProgressState s = run(std::move(j));

        for (const ApiSource source : kAllSources) {
            EXPECT_EQ(s.by_source[source].failed_searches, 2u) << source_id(source);
        }
        EXPECT_EQ(s.search_failure, c.reason);
        // Failure is told by run_failed and not by the status, which says Completed here as well:
        // the run went to its end but saved nothing.
        EXPECT_TRUE(run_failed(s));
        EXPECT_EQ(s.status, RunStatus::Completed);
        EXPECT_FALSE(has_message(s, "다운로드 완료!"));
        const auto errors = messages(s, LogLevel::Error);
        // Three services with two keywords make six failed searches, and the run's closing line is
        // the seventh error.
        ASSERT_EQ(errors.size(), 7u);
        EXPECT_EQ(errors.back(), "다운로드 실패: 저장한 이미지가 없습니다 (검색 실패 6건)");
        EXPECT_EQ(errors.front().rfind("Pixabay 요청 실패: " + c.reason + " - ", 0), 0u)
            << errors.front();
        EXPECT_NE(read_whole_file(dir / "error.log").value_or("").find("저장한 이미지가 없습니다"),
                  std::string::npos);
    }
}

TEST_F(Engine, ASecondRunWithinADayIsAnsweredFromTheCache) {
    // Three images a query: the second run finds only what the first one saved.
    for (const char* id : {"pixabay", "pexels", "unsplash"}) {
        server.set_total(id, 3);
    }
    // Two keywords on three services with three images each give 18 files from 6 searches.
    DownloadJob j = job({"sky", "tree"});
    j.search_cache_folder = dir / "search-cache";
    const ProgressState first = run(j);
    EXPECT_EQ(first.downloaded, 18u);
    const auto searched = [&] {
        return requests_on("/api/").size() + requests_on("/v1/search").size() +
               requests_on("/search/photos").size();
    };
    EXPECT_EQ(searched(), 6u);

    server.clear_requests();
    const ProgressState second = run(j);
    EXPECT_EQ(searched(), 0u);
    // Not even an image is asked for: the searches come from the cache, and the images they list
    // are known by id.
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(second.downloaded, 0u);
    EXPECT_EQ(second.skipped, 18u);
    EXPECT_EQ(std::count_if(second.logs.begin(), second.logs.end(),
                            [](const LogEntry& e) { return e.message.ends_with(" (캐시)"); }),
              6);
    // No key reaches the cache.
    for (const auto& e : fs::directory_iterator(dir / "search-cache")) {
        const std::string kept = read_whole_file(e.path()).value_or("");
        for (const ApiSource source : kAllSources) {
            EXPECT_EQ(kept.find(server.keys()[source]), std::string::npos) << e.path();
        }
    }

    // A damaged entry is dropped and its request sent again.
    for (const auto& e : fs::directory_iterator(dir / "search-cache")) {
        // Each entry is cut down to a single brace, which is not valid JSON.
        std::ofstream(e.path(), std::ios::binary | std::ios::trunc) << "{";
    }
    server.clear_requests();
    const ProgressState third = run(j);
    EXPECT_EQ(searched(), 6u);
    // A damaged entry is no error for the user, as asking the service again makes up for it.
    EXPECT_TRUE(messages(third, LogLevel::Error).empty());
}

TEST_F(Engine, EachSavedUnsplashImageIsToldToUnsplashOnceOnItsOwnHost) {
    const auto photo = [&](const std::string& id, const std::string& location) {
        return nlohmann::json{{"id", id},
                              {"width", 10},
                              {"height", 10},
                              {"urls", {{"full", image_url("/photo-" + id)}}},
                              {"links", {{"download_location", location}}}};
    };
    const auto tracked_at = [&](const std::string& id) {
        return image_url("/photos/" + id + "/download?ixid=run");
    };
    nlohmann::json results = nlohmann::json::array();
    // Five images with five fates: one is saved, one fails with 404, one is known from the
    // history, one has its file already, and the last is saved but gives a tracking address on
    // another host.
    results.push_back(photo("saved", tracked_at("saved")));
    results.push_back(photo("failed", tracked_at("failed")));
    results.push_back(photo("known", tracked_at("known")));
    results.push_back(photo("exists", tracked_at("exists")));
    results.push_back(photo("elsewhere", "https://elsewhere.example/photos/elsewhere/download"));
    server.script(
        "/search/photos",
        Reply::with_body(
            nlohmann::json{{"total", 5}, {"total_pages", 1}, {"results", results}}.dump()));
    server.script("/photo-failed", Reply::with_status(404), 3);
    know("unsplash", {"known"});
    fs::create_directories(download / "sky");
    std::ofstream(download / "sky" / "unsplash_sky_exists.jpg") << "x";
    DownloadJob j = only(job({"sky"}), "unsplash");
    j.config.settings.max_per_keyword = 10;
    const ProgressState s = run(std::move(j));

    // "saved" and "elsewhere". Only the first leads to a tracking request, as the next check
    // shows.
    EXPECT_EQ(s.downloaded, 2u);
    // In this test the prefix "/photos/" can only match tracking requests, since the images
    // themselves are at "/photo-".
    const auto tracking = requests_on("/photos/");
    EXPECT_EQ(tracking, std::vector<std::string>{"/photos/saved/download?ixid=run"});
    for (const auto& r : server.requests()) {
        if (r.path == "/photos/saved/download") {
            EXPECT_EQ(r.header("Authorization"), "Client-ID " + server.keys()[ApiSource::Unsplash]);
        }
    }
    // The address on the other host is reported and not requested, because a tracking request
    // carries the API key in its header.
    EXPECT_EQ(messages(s, LogLevel::Warning),
              std::vector<std::string>{"Unsplash 다운로드 기록 실패: 다른 호스트의 주소 "
                                       "(https://elsewhere.example/photos/elsewhere/download)"});
    // The tracking request counts against the quota like a search.
    ASSERT_TRUE(s.quotas[ApiSource::Unsplash].remaining.has_value());
    EXPECT_LT(*s.quotas[ApiSource::Unsplash].remaining, 50u);
}

// Several images at once. A run at any number of images in flight settles them in the
// candidates' order, so what it leaves is what one image at a time leaves.

// What a run leaves behind and counts, without the times it happened at.
struct RunResult {
    std::vector<std::pair<std::string, std::string>> files;  // path under the folder, digest
    std::uint32_t downloaded = 0;
    std::uint32_t skipped = 0;
    std::uint32_t failed = 0;
    PerSource<SourceCounts> by_source;
    std::vector<std::uint32_t> per_keyword;
    std::deque<std::string> recent_files;
    std::uint64_t total_bytes = 0;
    std::vector<std::string> image_ids;
    std::uint64_t history_total = 0;
    std::uint64_t history_blocked = 0;
    std::vector<std::pair<std::string, std::uint32_t>> records;  // keyword, count
    std::vector<std::vector<std::string>> credits;               // without the date column

    // Compares all the members, so a field added later is compared too. It must not depend on the
    // time or on the order in which transfers end.
    bool operator==(const RunResult&) const = default;
};

// Adds what runs with several images in flight need: a chosen number of slots, a result that can
// be compared, and waiting points that replace guesses about timing.
class Concurrent : public Engine {
  protected:
    DownloadJob job_at(std::uint32_t slots, std::vector<std::string> keywords) {
        DownloadJob j = job(std::move(keywords));
        j.config.settings.concurrent_downloads = slots;
        return j;
    }

    // Reads files, history and credits from the disk, so it has to be called after the run has
    // ended and before start_over() removes them.
    RunResult result_of(const ProgressState& s) const {
        RunResult r;
        for (const auto& name : files_under(download)) {
            r.files.emplace_back(name,
                                 sha256_hex(read_whole_file(download / path_from_utf8(name))
                                                .value_or("")));
        }
        r.downloaded = s.downloaded;
        r.skipped = s.skipped;
        r.failed = s.failed;
        r.by_source = s.by_source;
        for (const auto& k : s.keywords) {
            r.per_keyword.push_back(k.downloaded);
        }
        r.recent_files = s.recent_files;
        r.total_bytes = s.total_bytes;
        const DownloadHistory h = saved_history();
        for (const std::string_view id : h.image_ids) {
            r.image_ids.emplace_back(id);
        }
        // Sorted, because the order in which the history hands out its ids is not part of what is
        // compared.
        std::sort(r.image_ids.begin(), r.image_ids.end());
        r.history_total = h.total_downloaded;
        r.history_blocked = h.total_duplicates_blocked;
        for (const auto& record : h.records) {
            r.records.emplace_back(record.keyword, record.count);
        }
        auto rows = csv_records(read_whole_file(download / "credits.csv").value_or(""));
        for (auto& row : rows) {
            if (row.size() > 7) {
                // Counted from zero, column 7 is the date. It goes from the header too, which
                // keeps the rows equally long.
                row.erase(row.begin() + 7);
            }
        }
        r.credits = std::move(rows);
        return r;
    }

    // The run on a thread of its own; the test waits at the stand-in's gates meanwhile.
    std::thread start(DownloadJob j) {
        // Reset before the thread starts and not inside it, so a test that polls the record cannot
        // see the numbers of the run before.
        progress->reset();
        return std::thread(run_download_job, std::move(j));
    }

    // Waits until `count` requests on paths starting with `prefix` have reached the stand-in.
    void wait_for_requests(std::string_view prefix, std::size_t count) const {
        // An upper bound for a run that hangs, not a time the test expects; the loop ends as soon
        // as the requests are there.
        const auto end = std::chrono::steady_clock::now() + 120s;
        while (requests_on(prefix).size() < count && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(5ms);
        }
        // A failed assertion returns from this helper only, so the test goes on and may fail again
        // further down.
        ASSERT_GE(requests_on(prefix).size(), count);
    }

    // Counts images that are fully or partly written but do not have their final name yet.
    static std::size_t temp_files_under(const fs::path& root) {
        const auto names = files_under(root);
        return static_cast<std::size_t>(std::count_if(names.begin(), names.end(), [](const auto& n) {
            return n.find(".glintridge-tmp-") != std::string::npos;
        }));
    }

    // Answers held with `after_path` "/gate" go on once the test asks for it.
    void open_gate() const {
        // The request is itself the signal, as held answers wait until its path has been asked
        // for. What comes back is not looked at.
        AgentOptions options;
        options.ca_file = server.ca_file();
        HttpAgent agent(options);
        agent.get(server.url("/gate"), {}, 1024);
    }

    // The n-th image of `query` on Pixabay: its id and its path on the image host.
    std::pair<std::string, std::string> pixabay_image(std::string_view query,
                                                      std::uint32_t n) const {
        const std::string id = server.catalogue_ids("pixabay", std::string(query), n, 1)[0];
        return {id, "/get/" + id + "_1280.jpg"};
    }
};

Reply held_until(std::string path) {
    Reply reply;
    reply.after_path = std::move(path);
    return reply;
}

// Two keywords on all three services with a known image, a file already there, two images
// with the same bytes and one that fails: one image at a time and five at once leave the same
// files, counts, recent files, history and credits.
TEST_F(Concurrent, FiveAtOnceLeaveWhatOneAtATimeLeaves) {
    std::vector<RunResult> results;
    for (const std::uint32_t slots : {1u, 5u}) {
        SCOPED_TRACE(slots);
        start_over();
        const auto [first, first_path] = pixabay_image("sky", 0);
        const auto second = pixabay_image("sky", 1).first;
        server.share_image_bytes("pixabay", second, first);
        know("pexels", server.catalogue_ids("pexels", "sky", 0, 1));
        const std::string there = server.catalogue_ids("unsplash", "sea", 0, 1)[0];
        fs::create_directories(download / "sea");
        ASSERT_TRUE(write_file_atomic(download / "sea" / ("unsplash_sea_" + there + ".jpg"), "x"));
        const std::string failing = server.catalogue_ids("pexels", "sea", 0, 1)[0];
        server.script("/photos/" + failing + "/pexels-photo-" + failing + ".jpeg",
                      Reply::with_status(404), 3);
        DownloadJob j = job_at(slots, {"sky", "sea"});
        j.config.settings.max_per_keyword = 4;
        const ProgressState s = run(std::move(j));
        EXPECT_EQ(s.status, RunStatus::Completed);
        // Two keywords on three services with four images each. The image known from the history
        // is replaced by the next one of the catalogue, so it does not lower this number.
        EXPECT_EQ(s.total, 24u);
        // Of the 24, one has the bytes of another, one has its file already and one fails, which
        // leaves 21. The known image dropped while searching is the third of the three skips
        // checked below.
        EXPECT_EQ(s.downloaded, 21u);
        EXPECT_EQ(s.failed, 1u);
        results.push_back(result_of(s));
    }
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(results[1].skipped, 3u);
    // The 21 saved images and the file that was there before the run.
    EXPECT_EQ(results[1].files.size(), 22u);
    EXPECT_EQ(results[1].credits.size(), 22u);  // the header and each saved image
}

// Two candidates meet in flight (the stand-in answers neither before both asked): the outcome is
// still the one of their order, one file and one duplicate, and a name taken by an earlier
// candidate is never fetched twice.
TEST_F(Concurrent, CandidatesThatMeetInFlightGiveOneFileAndOneDuplicate) {
    const auto [first, first_path] = pixabay_image("sky", 0);
    const auto [second, second_path] = pixabay_image("sky", 1);
    const std::string third = pixabay_image("sky", 2).first;
    // "a/b" and "a:b" share a folder and, with the same ids, every file name.
    const std::string same_ids = answer_of("pixabay", {"11", "12"}, 2);
    struct Case {
        const char* name;
        std::vector<std::string> keywords;
        // Called after start_over(), which would wipe the scripts if they were set earlier.
        std::function<void()> arrange;
        std::vector<std::string> files;
        std::uint32_t downloaded;
        std::uint32_t skipped;
        std::uint32_t failed;
        std::vector<std::uint32_t> per_keyword;
        std::size_t first_requests;  // on the first image's path
        std::string warning;
    };
    // In the first two cases two images each wait for the other to be asked for, so they are
    // surely in flight together. With the same names the second keyword finds both taken and saves
    // none: {2, 0}. In the last case image 11 fails for the first keyword after 3 requests, so its
    // name is free and the second keyword fetches it with a 4th, while image 12 is skipped there:
    // {1, 1}.
    const Case cases[] = {
        {"the same bytes",
         {"sky"},
         [&] {
             server.share_image_bytes("pixabay", second, first);
             server.script(first_path, held_until(second_path));
             server.script(second_path, held_until(first_path));
         },
         {"sky/pixabay_sky_" + first + ".jpg", "sky/pixabay_sky_" + third + ".jpg"},
         2,
         1,
         0,
         {2},
         1,
         "pixabay_sky_" + second + ".jpg 해시 중복 스킵"},
        {"the same name",
         {"a/b", "a:b"},
         [&] {
             server.script("/api/", Reply::with_body(same_ids), 2);
             server.script("/get/11_1280.jpg", held_until("/get/12_1280.jpg"));
             server.script("/get/12_1280.jpg", held_until("/get/11_1280.jpg"));
         },
         {"a_b/pixabay_a_b_11.jpg", "a_b/pixabay_a_b_12.jpg"},
         2,
         2,
         0,
         {2, 0},
         1,
         ""},
        {"the same name, the first failing",
         {"a/b", "a:b"},
         [&] {
             server.script("/api/", Reply::with_body(same_ids), 2);
             server.script("/get/11_1280.jpg", Reply::with_status(404), 3);
         },
         {"a_b/pixabay_a_b_11.jpg", "a_b/pixabay_a_b_12.jpg"},
         2,
         1,
         1,
         {1, 1},
         4,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start_over();
        c.arrange();
        DownloadJob j = job_at(5, c.keywords);
        j.use_source[ApiSource::Pexels] = j.use_source[ApiSource::Unsplash] = false;
        const ProgressState s = run(std::move(j));
        EXPECT_EQ(s.status, RunStatus::Completed);
        EXPECT_EQ(files_under(download), c.files);
        EXPECT_EQ(s.downloaded, c.downloaded);
        EXPECT_EQ(s.skipped, c.skipped);
        EXPECT_EQ(s.failed, c.failed);
        std::vector<std::uint32_t> per_keyword;
        for (const auto& k : s.keywords) {
            per_keyword.push_back(k.downloaded);
        }
        EXPECT_EQ(per_keyword, c.per_keyword);
        const std::string first_of_case =
            c.keywords.size() == 1 ? first_path : std::string("/get/11_1280.jpg");
        EXPECT_EQ(requests_on(first_of_case).size(), c.first_requests);
        EXPECT_EQ(messages(s, LogLevel::Warning),
                  c.warning.empty() ? std::vector<std::string>{}
                                    : std::vector<std::string>{c.warning});
        // Only images that were really saved enter the history, not the duplicate and not the one
        // that failed.
        EXPECT_EQ(saved_history().image_ids.size(), c.downloaded);
        // Nothing is left under a temporary name.
        for (const auto& name : files_under(download)) {
            EXPECT_EQ(name.find(".glintridge-tmp-"), std::string::npos) << name;
        }
    }
}

// A 429 from one image host holds the requests to that host for its back-off; the images of
// another host go on meanwhile, and a stop ends the wait.
TEST_F(Concurrent, ATooManyRequestsAnswerHoldsOnlyItsHost) {
    server.set_image_host("pexels", "localhost");
    server.set_total("pixabay", 1);
    const auto [held, held_path] = pixabay_image("sky", 0);
    server.script(held_path, Reply::too_many_requests(1));
    DownloadJob j = job_at(5, {"sky"});
    j.use_source[ApiSource::Unsplash] = false;
    j.config.settings.max_per_keyword = 6;
    // Far longer than the test may take, so the wait can only be ended by the stop.
    j.pacing.rate_limit_waits = {600s, 600s, 600s};
    std::thread worker = start(std::move(j));
    // Every Pexels image fetched and written, waiting under its temporary name for its turn
    // behind the Pixabay image held in its back-off.
    const auto end = std::chrono::steady_clock::now() + 120s;
    while (temp_files_under(download) < 6 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(temp_files_under(download), 6u);
    EXPECT_EQ(requests_on(held_path).size(), 1u);
    stop->store(true);
    worker.join();
    const ProgressState s = progress->snapshot();
    EXPECT_EQ(s.status, RunStatus::Stopped);
    // The six images that were complete under their temporary names are still settled and saved
    // after the stop, though the one before them in order was given up.
    EXPECT_EQ(s.downloaded, 6u);
    EXPECT_EQ(s.by_source[ApiSource::Pexels].downloaded, 6u);
    EXPECT_EQ(s.failed, 0u);
    EXPECT_EQ(requests_on(held_path).size(), 1u);
}

TEST(HostBackoffs, HoldOnlyTheirHostUntilTheEndOrAStop) {
    HostBackoffs hosts;
    std::atomic<bool> stop{false};
    // The host is kept together with its port and without regard to case. The same name without
    // the port is therefore another host and may go on, as the second check shows.
    hosts.back_off("https://Images.Example:8443/a.jpg", 600s);
    EXPECT_TRUE(hosts.wait_turn("https://other.example:8443/a.jpg", stop, 1ms));
    EXPECT_TRUE(hosts.wait_turn("https://images.example/a.jpg", stop, 1ms));
    // A back-off of zero length is over at once and holds nothing.
    hosts.back_off("https://cdn.example/x", 0ms);
    EXPECT_TRUE(hosts.wait_turn("https://cdn.example/y", stop, 1ms));
    std::thread stopper([&] { stop.store(true); });
    // The wait gives true when the request may be sent and false when it was stopped. This host is
    // held for 600 s, so only the flag raised on the other thread can end the call.
    EXPECT_FALSE(hosts.wait_turn("https://images.example:8443/b.jpg?x=1", stop, 1ms));
    stopper.join();
    // User, path, query and fragment are dropped, the port stays and the name is put in lower
    // case. A text that is no address gives an empty host.
    EXPECT_EQ(address_host("https://user@Host.Example:1/p?q#f"), "host.example:1");
    EXPECT_EQ(address_host("no address"), "");
}

// Pause and stop while five images are in flight (their answers held at the stand-in): a pause
// lets them finish and starts no other; a stop cuts them, a transfer half done among them, and
// leaves no file, no count and no history of them.
TEST_F(Concurrent, PauseAndStopWithFiveInFlight) {
    std::vector<std::string> paths;
    for (std::uint32_t n = 0; n < 8; ++n) {
        paths.push_back(pixabay_image("sky", n).second);
    }
    const auto hold_first_five = [&](bool one_mid_body) {
        for (std::size_t n = 0; n < 5; ++n) {
            Reply reply = held_until("/gate");
            if (one_mid_body && n == 0) {
                // The first image sends small pieces without end instead of waiting at the gate,
                // so the stop meets a transfer whose body has begun.
                reply = Reply::with_body(std::string(64 * 1024, 'x'), "image/jpeg");
                reply.trickle_bytes = 1024;
                reply.trickle_pause = 50ms;
                reply.endless = true;
            }
            server.script(paths[n], reply);
        }
    };
    {
        SCOPED_TRACE("pause");
        start_over();
        hold_first_five(false);
        DownloadJob j = job_at(5, {"sky"});
        j.use_source[ApiSource::Pexels] = j.use_source[ApiSource::Unsplash] = false;
        j.config.settings.max_per_keyword = 8;
        std::thread worker = start(std::move(j));
        // All five have to be at the server before the pause comes; one not yet sent would be held
        // by it, and the count of five would never be reached.
        wait_for_requests("/get/", 5);
        pause->store(true);
        open_gate();
        while (progress->snapshot().downloaded < 5) {
            std::this_thread::sleep_for(5ms);
        }
        // Five are settled and three still wait. Free slots alone must not start a sixth request
        // while the pause is on.
        EXPECT_EQ(requests_on("/get/").size(), 5u);
        pause->store(false);
        worker.join();
        EXPECT_EQ(progress->snapshot().status, RunStatus::Completed);
        EXPECT_EQ(progress->snapshot().downloaded, 8u);
    }
    {
        SCOPED_TRACE("stop");
        start_over();
        hold_first_five(true);
        DownloadJob j = job_at(5, {"sky"});
        j.use_source[ApiSource::Pexels] = j.use_source[ApiSource::Unsplash] = false;
        j.config.settings.max_per_keyword = 8;
        std::thread worker = start(std::move(j));
        wait_for_requests("/get/", 5);
        stop->store(true);
        worker.join();
        const ProgressState s = progress->snapshot();
        EXPECT_EQ(s.status, RunStatus::Stopped);
        EXPECT_EQ(s.downloaded, 0u);
        EXPECT_EQ(s.failed, 0u);
        EXPECT_EQ(requests_on("/get/").size(), 5u);
        // The list would also show temporary names, so the partly written image has to be gone as
        // well.
        EXPECT_EQ(files_under(download), std::vector<std::string>{});
        EXPECT_TRUE(saved_history().image_ids.empty());
        EXPECT_EQ(s.logs.back().message, "다운로드 완료!");
    }
}

// The window copies the record every few frames while the slots write it: one lock, taken
// briefly, and nothing torn (the sanitizer build runs this one too).
TEST_F(Concurrent, TheRecordCanBeCopiedWhileTenSlotsWrite) {
    DownloadJob j = job_at(10, {"sky", "sea"});
    j.config.settings.max_per_keyword = 5;
    std::thread worker = start(std::move(j));
    std::atomic<bool> done{false};
    std::size_t copies = 0;
    std::uint32_t last = 0;
    std::thread window([&] {
        // `copies` and `last` are plain variables: this thread alone writes them, and the test
        // reads `copies` only after join().
        while (!done.load()) {
            std::this_thread::sleep_for(1ms);
            const ProgressState s = progress->snapshot();
            // Counts may only grow from one copy to the next; a smaller number would mean a record
            // read while half changed.
            EXPECT_GE(s.downloaded, last);
            EXPECT_LE(s.downloaded + s.skipped + s.failed, std::max(s.total, s.found));
            last = s.downloaded;
            ++copies;
        }
    });
    worker.join();
    done.store(true);
    window.join();
    const ProgressState s = progress->snapshot();
    EXPECT_EQ(s.status, RunStatus::Completed);
    // Two keywords on three services with five images each make 30, more than the list of recent
    // files keeps.
    EXPECT_EQ(s.downloaded, 30u);
    EXPECT_EQ(s.recent_files.size(), kMaxRecentFiles);
    EXPECT_GT(copies, 0u);
}

// While a run saves images, history.json and credits.csv are written every so many images or so
// much time: a run held at the stand-in after more than one such write's worth has those images
// on disk already, and the end of the run writes no credits line twice and no record twice.
TEST_F(Concurrent, HistoryAndCreditsAreWrittenAtCheckpointsDuringARun) {
    struct Case {
        std::uint32_t slots;
        std::uint32_t images;
        std::chrono::milliseconds interval;
        std::size_t on_disk;  // of the five saved before the held one
    };
    // One of the two triggers is set out of reach in each case. With a checkpoint every two
    // images, five saved ones have passed the second and the fourth, so 4 are on disk and the
    // fifth waits. With an interval of 0 ms a checkpoint is due after each image, so all 5 are
    // there.
    const Case cases[] = {{1, 2, 1h, 4}, {5, 2, 1h, 4}, {1, 1000, 0ms, 5}, {5, 1000, 0ms, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.slots << " at once, every " << c.images
                                        << " images or " << c.interval.count() << " ms");
        start_over();
        const auto ids = server.catalogue_ids("pixabay", "sky", 0, 6);
        // The sixth and last image is held, which stops the run between its last checkpoint and
        // its end.
        server.script("/get/" + ids[5] + "_1280.jpg", held_until("/gate"));
        DownloadJob j = job_at(c.slots, {"sky"});
        j.use_source[ApiSource::Pexels] = j.use_source[ApiSource::Unsplash] = false;
        j.config.settings.max_per_keyword = 6;
        j.pacing.checkpoint_images = c.images;
        j.pacing.checkpoint_interval = c.interval;
        std::thread worker = start(std::move(j));
        wait_for_requests("/get/" + ids[5], 1);
        // The five before it are saved, and the last checkpoint they make is written.
        const auto credit_rows = [&] {
            return csv_records(read_whole_file(download / "credits.csv").value_or("")).size();
        };
        const auto end = std::chrono::steady_clock::now() + 120s;
        // The record is ahead of the files: an image counts as downloaded before the checkpoint
        // that covers it is written. So the history and the credits are waited for as well.
        while ((progress->snapshot().downloaded < 5 ||
                saved_history().image_ids.size() < c.on_disk || credit_rows() < 1 + c.on_disk) &&
               std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(5ms);
        }
        const DownloadHistory held = saved_history();
        EXPECT_EQ(held.image_ids.size(), c.on_disk);
        for (std::size_t n = 0; n < c.on_disk; ++n) {
            EXPECT_TRUE(held.has_image("pixabay", ids[n])) << n;
        }
        EXPECT_EQ(held.total_downloaded, c.on_disk);
        // Later checkpoints raise the count of the run's one record instead of adding another; the
        // end of the run takes the same record to 6.
        ASSERT_EQ(held.records.size(), 1u);
        EXPECT_EQ(held.records[0].keyword, "sky");
        EXPECT_EQ(held.records[0].count, c.on_disk);
        EXPECT_EQ(credit_rows(), 1 + c.on_disk);  // the header and each image written

        open_gate();
        worker.join();
        ASSERT_EQ(progress->snapshot().status, RunStatus::Completed);
        const DownloadHistory after = saved_history();
        EXPECT_EQ(after.image_ids.size(), 6u);
        EXPECT_EQ(after.total_downloaded, 6u);
        ASSERT_EQ(after.records.size(), 1u);
        EXPECT_EQ(after.records[0].count, 6u);
        const auto credits = csv_records(read_whole_file(download / "credits.csv").value_or(""));
        ASSERT_EQ(credits.size(), 7u);
        // Seven rows could still hold one image twice and miss another; six different file names
        // rule that out.
        std::set<std::string> files;
        for (std::size_t n = 1; n < credits.size(); ++n) {
            files.insert(credits[n][0]);
        }
        EXPECT_EQ(files.size(), 6u);
    }
}

}  // namespace
}  // namespace glintridge
