/*
 * Follows the download history from its sets of texts and digests, through its JSON form, to the
 * file on disk. Histories are filled by mark_saved and add_record, written as text, and read back
 * whole or in small pieces; comparing whole histories or whole texts shows a loss in any part. The
 * file tests add loading, saving, resetting and loading in the background, where a file that
 * cannot be parsed is moved aside. The merge tests depend on the order of loads and saves, since a
 * save adds to the file only what its copy has gained since the two last met.
 */
#include "store/history.h"
#include "store/history_load.h"
#include "store/json_reader.h"

#include "support/files.h"
#include "support/utf8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace glintridge {
namespace {

namespace fs = std::filesystem;

// Empties the folder on entry, so a name must belong to one test only. The path carries no process
// id, so two runs sharing a temporary directory would also share these folders.
fs::path fresh_dir(const std::string& name) {
    const fs::path dir = fs::path(testing::TempDir()) / ("history_" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// The placeholder keeps a file that cannot be read apart from an empty one when texts are
// compared.
std::string file_text(const fs::path& path) {
    return read_whole_file(path).value_or("<missing>");
}

// Serves both as input and as the exact expected output, so the indentation, the key order and the
// missing newline at the end all count.
constexpr const char* kEmptyFile = R"({
  "image_ids": [],
  "file_hashes": [],
  "records": [],
  "total_downloaded": 0,
  "total_duplicates_blocked": 0
})";

// A valid file with one of everything, in which the tests below replace single pieces.
std::string valid_file(const std::string& record_fields = R"("count": 2, "size_bytes": 0)",
                       const std::string& totals = R"("total_downloaded": 2,
                                                      "total_duplicates_blocked": 1)") {
    // record_fields lands between the date and api_source, and totals after the records, with the
    // commas around them already in place. An argument can therefore drop, repeat or add keys in
    // an otherwise complete file.
    return R"({"image_ids": ["pixabay:1", "pexels:1"], "file_hashes": ["ab"],
               "records": [{"keyword": "cat", "date": "2025-03-01 14:07", )" +
           record_fields + R"(, "api_source": "전체", "folder": "/pics"}], )" + totals + "}";
}

TEST(TextSetTest, InsertsLooksUpGrowsAndKeepsInsertionOrder) {
    TextSet set;
    EXPECT_TRUE(set.empty());
    EXPECT_FALSE(set.contains(""));
    std::vector<std::string> inserted;
    // The numbers are multiples of 7919, so 1 is not among them and the lookup of pixabay:1 below
    // has to miss. Five thousand texts also make the set grow repeatedly while the earlier ones
    // must stay findable.
    for (int i = 0; i < 5000; ++i) {
        inserted.push_back("pixabay:" + std::to_string(i * 7919));
        ASSERT_TRUE(set.insert(inserted.back()));
    }
    // The empty text is a member like the others: absent at first, new once, and a repeat after
    // that.
    EXPECT_TRUE(set.insert(""));
    EXPECT_FALSE(set.insert(""));
    EXPECT_FALSE(set.insert("pixabay:0"));
    EXPECT_EQ(set.size(), 5001u);
    for (const auto& text : inserted) {
        EXPECT_TRUE(set.contains(text)) << text;
    }
    EXPECT_FALSE(set.contains("pixabay:1"));
    EXPECT_FALSE(set.contains("pixabay:"));
    // Ten bytes, the last one a zero. Texts are compared by their full length, so this is not the
    // nine-byte pixabay:0 that is in the set.
    EXPECT_FALSE(set.contains(std::string("pixabay:0\0", 10)));

    std::vector<std::string> walked;
    for (const auto text : set) {
        walked.emplace_back(text);
    }
    // Adds the empty text at the end, where it was inserted, since the walk must follow insertion
    // order.
    inserted.emplace_back();
    EXPECT_EQ(walked, inserted);

    // A copy owns its texts: adding to it or clearing it must leave the original as it was.
    TextSet copy = set;
    copy.insert("new");
    EXPECT_FALSE(set.contains("new"));
    EXPECT_NE(copy, set);
    copy.clear();
    EXPECT_TRUE(copy.empty());
    EXPECT_EQ(copy.begin(), copy.end());
}

TEST(TextSetTest, RepeatsCollapseAndEqualityIgnoresOrder) {
    TextSet bulk;
    for (const auto text : {"c", "a", "b", "a", "c"}) {
        bulk.insert(text);
    }
    // The explicit length keeps the leading zero byte; built from the literal alone, the view
    // would be empty.
    bulk.insert(std::string_view("\0x", 2));
    EXPECT_EQ(bulk.size(), 4u);
    EXPECT_EQ(bulk, (TextSet{std::string_view("\0x", 2), "c", "b", "a"}));
    // Same size but one other member, then a plain subset: equality has to look at both the size
    // and the members.
    EXPECT_NE(bulk, (TextSet{"a", "b", "c", "d"}));
    EXPECT_NE(bulk, (TextSet{"a", "b", "c"}));
}

// The reader over the whole text and over a stream cut into pieces of several sizes, the short
// ones splitting every string, number, escape and multi-byte character somewhere.
std::vector<std::optional<DownloadHistory>> read_every_way(const std::string& text) {
    std::vector<std::optional<DownloadHistory>> results = {history_from_json(text)};
    // With the whole text this gives six results for one input, and callers check them all. At one
    // byte per piece the reader has to carry its state across each boundary, even inside an escape
    // or a Hangul syllable.
    for (const std::size_t piece : {1, 2, 3, 7, 64}) {
        // Each size needs a stream of its own, because the one before has been read to its end.
        std::istringstream in(text);
        results.push_back(history_from_stream(in, DownloadHistory::Parts::Whole, piece));
    }
    return results;
}

TEST(DigestSetTest, KeepsDigestsAsBytesAndOtherTextsInTheirPlace) {
    const std::string a(64, 'a');
    const std::string b = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    // The same value as b if read as hexadecimal, but spelled differently. It must be kept as its
    // own text, or the capitals would be lost when the history is written back.
    const std::string upper = "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef";
    DigestSet set;
    EXPECT_FALSE(set.contains(a));
    // Seven inserts with a and x repeated, so five different texts.
    for (const auto& text : {std::string("x"), a, upper, b, std::string(63, 'a'), a, std::string("x")}) {
        set.insert(text);
    }
    // The bulk insert skips what is already there: b is a repeat and the other three are new,
    // which makes eight. None of the three is a digest: one is empty, one has 65 characters, and
    // one has 64 but starts with a letter that is no hexadecimal digit.
    set.insert_all({"", b, std::string(65, 'a'), "g" + std::string(63, '0')});
    EXPECT_EQ(set.size(), 8u);
    EXPECT_TRUE(set.contains(a));
    EXPECT_TRUE(set.contains(b));
    EXPECT_TRUE(set.contains(upper));
    EXPECT_TRUE(set.contains(""));
    // Equal in value to a, which is in the set, yet not a member, because case counts.
    EXPECT_FALSE(set.contains(std::string(64, 'A')));
    EXPECT_FALSE(set.contains(std::string(64, 'b')));

    std::vector<std::string> walked;
    set.for_each([&](std::string_view text) { walked.emplace_back(text); });
    // One common order of first insertion, although digests and other texts are kept in different
    // forms. Writing the history back unchanged depends on it.
    const std::vector<std::string> expected = {
        "x", a, upper, b, std::string(63, 'a'), "", std::string(65, 'a'), "g" + std::string(63, '0')};
    EXPECT_EQ(walked, expected);

    DigestSet reordered;
    // Filled from the far end, so equality can only hold if it ignores the order.
    for (auto it = expected.rbegin(); it != expected.rend(); ++it) {
        reordered.insert(*it);
    }
    EXPECT_EQ(reordered, set);
    reordered.insert(std::string(64, 'c'));
    EXPECT_NE(reordered, set);
    set.clear();
    EXPECT_TRUE(set.empty());
}

TEST(DigestSetTest, GrowsToManyDigests) {
    DigestSet set;
    const auto digest = [](int i) {
        char text[65];
        // The product wraps at 32 bits, and as the factor is odd, different numbers give different
        // results. The digests differ only in their last eight digits, after 56 zeros, so lookups
        // cannot rely on the leading bytes.
        std::snprintf(text, sizeof text, "%064x", i * 2654435761u);
        return std::string(text);
    };
    for (int i = 0; i < 20000; ++i) {
        ASSERT_TRUE(set.insert(digest(i)));
    }
    for (int i = 0; i < 20000; ++i) {
        ASSERT_TRUE(set.contains(digest(i)));
        // Asked after all inserts, so a digest misplaced while the set grew would be taken as new
        // here.
        ASSERT_FALSE(set.insert(digest(i)));
    }
    EXPECT_FALSE(set.contains(digest(20000)));
    EXPECT_EQ(set.size(), 20000u);
}

TEST(HistoryWriter, WritesTheExactPrettyForm) {
    EXPECT_EQ(history_to_json(DownloadHistory{}), kEmptyFile);

    DownloadHistory h;
    h.mark_saved("unsplash", "a\"b", "0f");
    h.count_blocked_duplicate();
    // Mixes what needs an escape (quote, backslash, newline, a control byte) with Hangul, which is
    // written as it is. The count is the largest 32-bit value and would turn negative if it passed
    // through a signed type.
    h.add_record({"고양이 \\ \"q\"\n\x01", "2025-03-01 14:07", 4294967295u, 0, "일부", "C:\\사진"});
    h.add_record({"dog", "2025-03-02 09:00", 1, 0, "전체", "/pics"});
    // total_downloaded is 1 because mark_saved was called once; the counts inside the records do
    // not add to it.
    EXPECT_EQ(history_to_json(h), R"({
  "image_ids": [
    "unsplash:a\"b"
  ],
  "file_hashes": [
    "0f"
  ],
  "records": [
    {
      "keyword": "고양이 \\ \"q\"\n\u0001",
      "date": "2025-03-01 14:07",
      "count": 4294967295,
      "size_bytes": 0,
      "api_source": "일부",
      "folder": "C:\\사진"
    },
    {
      "keyword": "dog",
      "date": "2025-03-02 09:00",
      "count": 1,
      "size_bytes": 0,
      "api_source": "전체",
      "folder": "/pics"
    }
  ],
  "total_downloaded": 1,
  "total_duplicates_blocked": 1
})");
}

TEST(HistoryWriter, ReplacesBytesThatAreNotUtf8SoTheFileStaysReadable) {
    DownloadHistory h;
    // The keyword holds a byte that never occurs in UTF-8 and the first two bytes of a three-byte
    // syllable; the folder holds an encoded surrogate. The literal is split before the c, which
    // would otherwise be read as another digit of the escape.
    h.add_record(
        {"ab\xFF"
         "c\xEA\xB3",
         "d", 1, 0, "일부", "\xED\xA0\x80"});
    const std::string text = history_to_json(h);
    EXPECT_TRUE(is_valid_utf8(text));
    const auto back = history_from_json(text);
    ASSERT_TRUE(back.has_value());
    // One U+FFFD for each ill-formed part: the stray byte, and the cut syllable as a whole.
    EXPECT_EQ(back->records.at(0).keyword,
              "ab\xEF\xBF\xBD"
              "c\xEF\xBF\xBD");
}

TEST(HistoryReader, WhatItReadsIsWrittenBackByteForByte) {
    DownloadHistory h;
    for (int i = 0; i < 300; ++i) {
        char digest[65];
        std::snprintf(digest, sizeof digest, "%064x", i * 2654435761u);
        // Each seventh id needs escapes and holds a Hangul letter, and each fiftieth digest is a
        // short text such as ABC50. Both kinds of entry in the digest set thus occur in between
        // each other and must come back in place.
        h.mark_saved(i % 3 ? "pixabay" : "unsplash", std::to_string(i) + (i % 7 ? "" : "\"키\n"),
                     i % 50 ? std::string(digest) : "ABC" + std::to_string(i));
    }
    h.add_record({"고양이 \"q\"", "2025-03-01 14:07", 3, 0, "전체", "C:\\사진"});
    const std::string text = history_to_json(h);
    for (const auto& back : read_every_way(text)) {
        ASSERT_TRUE(back.has_value());
        // Compares texts rather than histories, because equality of the sets ignores order and
        // would miss entries that changed places.
        EXPECT_EQ(history_to_json(*back), text);
    }

    // Leaves out both index sets but still fills the records and totals.
    const auto summary = history_from_json(text, DownloadHistory::Parts::WithoutIndex);
    ASSERT_TRUE(summary.has_value());
    EXPECT_TRUE(summary->image_ids.empty());
    EXPECT_TRUE(summary->file_hashes.empty());
    EXPECT_EQ(summary->records, h.records);
    // Comes from the stored total, not from counting ids, of which none were kept.
    EXPECT_EQ(summary->total_downloaded, 300u);
}

TEST(HistoryReader, RoundTripsEverything) {
    DownloadHistory h;
    for (int i = 0; i < 50; ++i) {
        h.mark_saved(i % 2 ? "pixabay" : "pexels", std::to_string(i), "digest" + std::to_string(i));
    }
    // The largest total has to survive exactly; through a double it would be rounded to
    // 18446744073709551616, one more than the type can hold.
    h.total_duplicates_blocked = UINT64_MAX;
    h.add_record({"키워드", "2025-03-01 14:07", 7, 0, "전체", "/a b/c"});
    const auto back = history_from_json(history_to_json(h));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, h);
}

TEST(HistoryReader, RejectsEveryBrokenShapeAsAWhole) {
    // One fault each in a text that is mostly otherwise valid. Numbers must be written as plain
    // integers, so 2.0 and 1e2 fail although their values are whole. 4294967296 and
    // 18446744073709551616 lie one past the 32-bit and 64-bit maximum and must fail rather than
    // wrap to 0.
    const std::string cases[] = {
        "",
        "   ",
        "null",
        "{}",
        "[]",
        "\"text\"",
        kEmptyFile + std::string(" x"),
        kEmptyFile + std::string(" {}"),
        std::string(kEmptyFile).substr(0, 60),
        // a missing key at either level
        R"({"image_ids": [], "file_hashes": [], "records": [], "total_downloaded": 0})",
        valid_file(R"("count": 2)"),
        // a repeated key, known or not
        valid_file(R"("count": 2, "size_bytes": 0, "count": 2)"),
        valid_file(R"("count": 2, "size_bytes": 0, "x": 1, "x": 1)"),
        valid_file(R"("count": 2, "size_bytes": 0)",
                   R"("total_downloaded": 2, "total_duplicates_blocked": 1, "records": [])"),
        // wrong types and ranges
        valid_file(R"("count": -1, "size_bytes": 0)"),
        valid_file(R"("count": 1.5, "size_bytes": 0)"),
        valid_file(R"("count": 2.0, "size_bytes": 0)"),
        valid_file(R"("count": 1e2, "size_bytes": 0)"),
        valid_file(R"("count": 4294967296, "size_bytes": 0)"),
        valid_file(R"("count": "2", "size_bytes": 0)"),
        valid_file(R"("count": null, "size_bytes": 0)"),
        valid_file(R"("count": 2, "size_bytes": true)"),
        valid_file(R"("count": 2, "size_bytes": 0)",
                   R"("total_downloaded": 18446744073709551616, "total_duplicates_blocked": 1)"),
        valid_file(R"("count": 2, "size_bytes": 0)",
                   R"("total_downloaded": 2, "total_duplicates_blocked": "1")"),
        R"({"image_ids": [1], "file_hashes": [], "records": [], "total_downloaded": 0,
            "total_duplicates_blocked": 0})",
        R"({"image_ids": {}, "file_hashes": [], "records": [], "total_downloaded": 0,
            "total_duplicates_blocked": 0})",
        R"({"image_ids": [], "file_hashes": [[]], "records": [], "total_downloaded": 0,
            "total_duplicates_blocked": 0})",
        R"({"image_ids": [], "file_hashes": [], "records": [1], "total_downloaded": 0,
            "total_duplicates_blocked": 0})",
        R"({"image_ids": [], "file_hashes": [], "records": {}, "total_downloaded": 0,
            "total_duplicates_blocked": 0})",
        // the array forms with a wrong number of values
        "[[], [], [], 0]",
        "[[], [], [], 0, 0, 0]",
        R"([[], [], [["k", "d", 1, 0, "전체"]], 0, 0])",
        R"([[], [], [["k", "d", 1, 0, "전체", "f", "g"]], 0, 0])",
        // syntax and encoding
        R"({"image_ids": [], "file_hashes": [], "records": [], "total_downloaded": 0,
            "total_duplicates_blocked": 0,})",
        "[[\"\xFF\"], [], [], 0, 0]",
        "[[\"\xC0\xAF\"], [], [], 0, 0]",
        "[[\"\\uD800\"], [], [], 0, 0]",
        // a byte order mark anywhere but first
        " \xEF\xBB\xBF" + std::string(kEmptyFile),
        "\xEF\xBB\xBF\xEF\xBB\xBF" + std::string(kEmptyFile),
    };
    for (const auto& text : cases) {
        for (const auto& result : read_every_way(text)) {
            EXPECT_FALSE(result.has_value()) << text;
        }
        // Leaving out the index must not leave out the checks: a number among the image ids or a
        // bad byte in one still fails the file.
        EXPECT_FALSE(history_from_json(text, DownloadHistory::Parts::WithoutIndex)) << text;
    }
}

TEST(HistoryReader, AcceptsArrayFormsKeyOrderWhitespaceAndUnknownKeys) {
    DownloadHistory expected;
    // Set equality ignores order and repeats collapse, so the cases may list the ids the other way
    // round or twice and still match.
    expected.image_ids = {"pixabay:1", "pexels:1"};
    expected.file_hashes = {"ab"};
    expected.records.push_back({"cat", "2025-03-01 14:07", 2, 0, "전체", "/pics"});
    expected.total_downloaded = 2;
    expected.total_duplicates_blocked = 1;

    // In the array forms the position stands for the key: ids, digests, records, then the two
    // totals; within a record the keyword, date, count, size, source and folder. Each record may
    // use either form, whatever the form around it. Unknown keys are skipped with all that is
    // nested in them.
    const std::string cases[] = {
        valid_file(),
        R"([["pexels:1", "pixabay:1", "pixabay:1"], ["ab", "ab"],
            [["cat", "2025-03-01 14:07", 2, 0, "전체", "/pics"]], 2, 1])",
        "\t\r\n " + valid_file() + "\n\n",
        R"({"total_duplicates_blocked": 1, "total_downloaded": 2,
            "records": [{"folder": "/pics", "api_source": "전체", "size_bytes": 0, "count": 2,
                         "date": "2025-03-01 14:07", "keyword": "cat"}],
            "file_hashes": ["ab"], "image_ids": ["pixabay:1", "pexels:1"]})",
        valid_file(R"("count": 2, "extra": {"a": [1, {"b": null}], "c": -1.5}, "size_bytes": 0)",
                   R"("total_downloaded": 2, "version": [[[]]], "total_duplicates_blocked": 1,
                      "note": "x")"),
        R"({"image_ids": ["pixabay:1", "pexels:1"], "file_hashes": ["ab"],
            "records": [["cat", "2025-03-01 14:07", 2, 0, "전체", "/pics"]],
            "total_downloaded": 2, "total_duplicates_blocked": 1})",
        // What Windows Notepad writes first.
        "\xEF\xBB\xBF" + valid_file(),
    };
    for (const auto& text : cases) {
        for (const auto& h : read_every_way(text)) {
            ASSERT_TRUE(h.has_value()) << text;
            EXPECT_EQ(*h, expected) << text;
        }
    }
}

TEST(HistoryFile, MissingFileGivesEmptyHistoryAndSaveCreatesIt) {
    const auto dir = fresh_dir("missing");
    const auto path = dir / "history.json";
    EXPECT_EQ(DownloadHistory::load(path), DownloadHistory{});
    // A missing file is the normal first start, not a broken one, so nothing may be set aside.
    EXPECT_FALSE(fs::exists(dir / "history.json.invalid"));

    DownloadHistory h;
    h.mark_saved("pixabay", "123", "aa");
    ASSERT_TRUE(h.save(path));
    EXPECT_EQ(DownloadHistory::load(path), h);
    // Only the file itself and the lock file saves take turns by: the temporary file was
    // renamed over it.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(path_to_utf8(entry.path().filename()));
    }
    // Directory iteration has no defined order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"history.json", "history.json.lock"}));
    // Saving does not create missing folders; it reports failure instead.
    EXPECT_FALSE(h.save(dir / "no" / "such" / "history.json"));

    // Something that is not a file is left alone.
    fs::create_directories(dir / "folder.json");
    EXPECT_EQ(DownloadHistory::load(dir / "folder.json"), DownloadHistory{});
    EXPECT_TRUE(fs::is_directory(dir / "folder.json"));
}

TEST(HistoryFile, BrokenFileGivesEmptyHistoryAndIsKeptAside) {
    const auto dir = fresh_dir("broken");
    const auto path = dir / "history.json";
    // Well-formed JSON whose record lacks size_bytes: one missing key makes the whole file count
    // as broken, and no part of it is kept.
    const std::string broken = valid_file(R"("count": 2)");
    ASSERT_TRUE(write_file_atomic(path, broken));
    EXPECT_EQ(DownloadHistory::load(path), DownloadHistory{});
    EXPECT_EQ(file_text(dir / "history.json.invalid"), broken);

    // The new file takes the old name, while the copy set aside has to keep its bytes so that the
    // user can still recover them.
    DownloadHistory{}.save(path);
    EXPECT_EQ(file_text(path), kEmptyFile);
    EXPECT_EQ(file_text(dir / "history.json.invalid"), broken);
}

TEST(HistoryFile, UnknownKeysDisappearAtTheNextSave) {
    const auto dir = fresh_dir("extra");
    const auto path = dir / "history.json";
    ASSERT_TRUE(write_file_atomic(
        path, valid_file(R"("count": 2, "size_bytes": 0, "rating": 5)",
                         R"("total_downloaded": 2, "total_duplicates_blocked": 1, "v": 2)")));
    auto h = DownloadHistory::load(path);
    // Makes sure the load really took the file; an empty history would also be saved without the
    // unknown keys and pass the searches below.
    ASSERT_EQ(h.records.size(), 1u);
    ASSERT_TRUE(h.save(path));
    const std::string text = file_text(path);
    // The history has no place for keys it does not know, so they are dropped on reading and
    // cannot reach the new file.
    EXPECT_EQ(text.find("rating"), std::string::npos);
    EXPECT_EQ(text.find("\"v\""), std::string::npos);
    EXPECT_EQ(DownloadHistory::load(path), h);
}

TEST(HistoryFile, ResetEmptiesEverythingAndWritesTheFile) {
    const auto dir = fresh_dir("reset");
    const auto path = dir / "history.json";
    DownloadHistory h = *history_from_json(valid_file());
    // Writes the file by itself, with no save() after it, and works here on a path that has no
    // file yet.
    h.reset(path);
    EXPECT_EQ(h, DownloadHistory{});
    EXPECT_EQ(file_text(path), kEmptyFile);
}

TEST(HistoryLoadTest, HandsOverTheWholeHistoryOnceAndCanBeDroppedMidway) {
    const auto dir = fresh_dir("background");
    const auto path = dir / "history.json";
    DownloadHistory h;
    for (int i = 0; i < 20000; ++i) {
        h.mark_saved("pixabay", std::to_string(i), "digest" + std::to_string(i));
    }
    h.add_record({"cat", "2025-03-01 14:07", 2, 0, "전체", "/pics"});
    ASSERT_TRUE(h.save(path));

    for (const auto parts : {DownloadHistory::Parts::Whole, DownloadHistory::Parts::WithoutIndex}) {
        HistoryLoad load(path, parts);
        std::optional<LoadedHistory> got;
        // take() gives nothing until the load is done. The loop tries up to 10000 times with a
        // pause of a millisecond, so a load that never ends fails the test after ten seconds or
        // more instead of hanging it.
        for (int i = 0; i < 10000 && !got; ++i) {
            got = load.take();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->history, DownloadHistory::load(path, parts));
        EXPECT_FALSE(got->set_aside);
        // The result is moved out by the first successful take(); asking again gives nothing, the
        // same answer as while loading.
        EXPECT_FALSE(load.take().has_value());
    }
    // Dropped at once: its thread ends on its own.
    { HistoryLoad dropped(path, DownloadHistory::Parts::Whole); }
    HistoryLoad missing(dir / "none.json", DownloadHistory::Parts::Whole);
    std::optional<LoadedHistory> empty;
    // A missing file must still deliver a result, an empty one, or a caller that polls would wait
    // forever. This loop has no limit and depends on that.
    while (!(empty = missing.take())) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(*empty, LoadedHistory{});
}

// A string longer than any the history writes, or values nested deeper than the limit, fail
// the file wherever they are, known or unknown.
TEST(HistoryReader, RefusesStringsLongerThanItWritesAndDeepNesting) {
    const auto repeat = [](std::string_view piece, std::size_t times) {
        std::string text;
        for (std::size_t i = 0; i < times; ++i) {
            text += piece;
        }
        return text;
    };
    // Puts the value under an unknown key of a record. It then already lies three levels deep, in
    // the file object, the records array and the record, which is why the nesting cases subtract 3
    // to reach the limit and 2 to pass it.
    const auto with_note = [](const std::string& json_string) {
        return valid_file(R"("count": 2, "size_bytes": 0, "note": )" + json_string);
    };
    const std::size_t max = kMaxHistoryString;
    // The length limit counts bytes as they stand in the file, before escapes are resolved: max /
    // 2 newline escapes of two bytes each fill it, and one more letter goes past, although the
    // resolved text is only about half as long.
    const struct {
        const char* what;
        std::string text;
        bool accepted;
    } cases[] = {
        {"plain text at the limit", with_note('"' + std::string(max, 'a') + '"'), true},
        {"plain text past the limit", with_note('"' + std::string(max + 1, 'a') + '"'), false},
        {"escapes at the limit", with_note('"' + repeat("\\n", max / 2) + '"'), true},
        {"escapes past the limit", with_note('"' + repeat("\\n", max / 2) + "a\""), false},
        {"Hangul past the limit", with_note('"' + [&] {
             // Each syllable takes three bytes, so the text ends at most three bytes past the
             // limit; counted in characters it would be far below it.
             std::string t;
             while (t.size() <= max) {
                 t += "가";
             }
             return t;
         }() + '"'),
         false},
        {"nested to the limit",
         with_note(std::string(kMaxJsonNesting - 3, '[') + std::string(kMaxJsonNesting - 3, ']')),
         true},
        {"nested past the limit",
         with_note(std::string(kMaxJsonNesting - 2, '[') + std::string(kMaxJsonNesting - 2, ']')),
         false},
    };
    for (const auto& c : cases) {
        // Both readers have to draw the line at the same place, so each case runs through the
        // stream in pieces of 4096 bytes and through the whole text.
        std::istringstream in(c.text);
        EXPECT_EQ(history_from_stream(in, DownloadHistory::Parts::Whole, 4096).has_value(),
                  c.accepted)
            << c.what;
        EXPECT_EQ(history_from_json(c.text).has_value(), c.accepted) << c.what;
    }
}

// An input of one endless string: the reader gives up within a piece or two of the limit.
TEST(HistoryReader, AnUnterminatedStringIsRefusedBeforeItIsReadWhole) {
    // An input that never reports its end: it opens the ids array and a string, then delivers the
    // letter a for as long as it is asked. A reader that waited for the closing quote would not
    // return.
    class Endless : public std::streambuf {
      public:
        // Bytes handed out so far; it picks the opening text on the first call and measures
        // afterwards how far the reader went.
        std::size_t served = 0;

      protected:
        // The stream calls this when its buffer is used up. It refills the buffer and returns the
        // first byte without consuming it, as streambuf requires.
        int_type underflow() override {
            static const std::string start = R"({"image_ids": [")";
            if (served < start.size()) {
                buffer_.assign(start);
            } else {
                buffer_.assign(4096, 'a');
            }
            served += buffer_.size();
            // Set anew after each refill, because assign() may move the string's storage and leave
            // the old pointers dangling.
            setg(buffer_.data(), buffer_.data(), buffer_.data() + buffer_.size());
            return traits_type::to_int_type(buffer_[0]);
        }

      private:
        // The stream reads straight from this storage between calls, so it has to be a member and
        // not a local of underflow().
        std::string buffer_;
    };
    Endless endless;
    std::istream in(&endless);
    EXPECT_FALSE(history_from_stream(in));
    // Allows two megabytes beyond the limit, since the reader takes its input in pieces and
    // notices the excess only after a piece has arrived.
    EXPECT_LE(endless.served, kMaxHistoryString + (std::size_t{2} << 20));
}

TEST(HistoryIndex, KeepsOnlyTextsItCanWriteAndReadBack) {
    DownloadHistory h;
    // Fits by itself, but the stored key is the id with pixabay: in front, which makes it eight
    // bytes too long.
    const std::string long_id(kMaxHistoryText, '7');
    h.mark_saved("pixabay", long_id, "d1");
    // Only the key is left out. The digest and the total are still recorded, so the file is
    // recognised by its content even though its id is not.
    EXPECT_FALSE(h.has_image("pixabay", long_id));
    EXPECT_TRUE(h.has_file_hash("d1"));
    EXPECT_EQ(h.total_downloaded, 1u);
    // The 8 is the length of pixabay: with its colon, so this key has exactly the longest length
    // allowed.
    const std::string longest_id(kMaxHistoryText - 8, '7');
    h.mark_saved("pixabay", longest_id, "d2");
    EXPECT_TRUE(h.has_image("pixabay", longest_id));

    // Control characters take six bytes each in the file; cut texts end on a whole character.
    std::string keyword;
    // Stops just past the limit, so add_record has to cut, and the cut may fall inside a
    // three-byte syllable.
    while (keyword.size() <= kMaxHistoryText) {
        keyword += "가";
    }
    h.add_record({keyword, "2025-03-01 14:07", 1, 0, "전체", std::string(kMaxHistoryText + 9, '\x01')});
    ASSERT_EQ(h.records.size(), 1u);
    EXPECT_LE(h.records[0].keyword.size(), kMaxHistoryText);
    EXPECT_TRUE(is_valid_utf8(h.records[0].keyword));
    // The cut takes bytes from the end only, so what is kept must be the beginning of the
    // original.
    EXPECT_TRUE(keyword.starts_with(h.records[0].keyword));
    EXPECT_EQ(h.records[0].folder, std::string(kMaxHistoryText, '\x01'));
    // The folder is now kMaxHistoryText control bytes, which take six times as much in the file.
    // Reading it back works only while kMaxHistoryString leaves room for that, so the two limits
    // have to be changed together.
    const auto back = history_from_json(history_to_json(h));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, h);
}

TEST(HistoryFile, ASetAsideFileIsReportedOnce) {
    const auto dir = fresh_dir("report");
    const auto path = dir / "history.json";
    ASSERT_TRUE(write_file_atomic(path, "{"));
    const LoadedHistory first = DownloadHistory::load_reporting(path);
    EXPECT_EQ(first.history, DownloadHistory{});
    ASSERT_TRUE(first.set_aside);
    EXPECT_EQ(*first.set_aside, (SetAside{path, dir / "history.json.invalid", ""}));
    // The first load moved the file away, so this one finds none and has nothing to report.
    EXPECT_EQ(DownloadHistory::load_reporting(path), LoadedHistory{});

    // A byte order mark in front of a valid file is no damage: nothing is reported and the file
    // stays where it is.
    ASSERT_TRUE(write_file_atomic(path, "\xEF\xBB\xBF" + std::string(kEmptyFile)));
    EXPECT_EQ(DownloadHistory::load_reporting(path), LoadedHistory{});
    EXPECT_TRUE(fs::exists(path));
}

// Records made here differ only in their keyword, so comparing lists of them shows both their
// order and any repeat.
DownloadRecord record_of(const std::string& keyword) {
    return {keyword, "2025-03-01 14:07", 1, 0, "일부", "/pics"};
}

// Two runs on one file, each from its own copy loaded before the other saved: nothing of either
// is lost, and a copy saved again adds nothing twice.
TEST(HistoryMerge, TwoCopiesSavingOneFileLoseNothing) {
    const auto dir = fresh_dir("merge");
    const auto path = dir / "history.json";
    DownloadHistory base;
    base.mark_saved("pixabay", "1", "d1");
    base.add_record(record_of("base"));
    base.count_blocked_duplicate();
    ASSERT_TRUE(base.save(path));

    DownloadHistory a = DownloadHistory::load(path);
    // Loaded before a saves, so b knows nothing of what a adds and its save has to take that from
    // the file.
    DownloadHistory b = DownloadHistory::load(path);
    a.mark_saved("pexels", "2", "d2");
    a.add_record(record_of("a"));
    b.mark_saved("unsplash", "x", "d3");
    b.count_blocked_duplicate();
    b.add_record(record_of("b"));
    ASSERT_TRUE(a.save(path));
    ASSERT_TRUE(b.save(path));
    // Added to the copy that already saved once. Its next save must bring only this entry and the
    // record below, not those it wrote before.
    a.mark_saved("pexels", "4", "d4");
    a.add_record(record_of("a2"));
    ASSERT_TRUE(a.save(path));
    // Saves with nothing new; a save that added the whole copy again would double the records and
    // totals.
    ASSERT_TRUE(a.save(path));

    const DownloadHistory saved = DownloadHistory::load(path);
    EXPECT_EQ(saved.image_ids, (TextSet{"pixabay:1", "pexels:2", "unsplash:x", "pexels:4"}));
    for (const char* digest : {"d1", "d2", "d3", "d4"}) {
        EXPECT_TRUE(saved.has_file_hash(digest)) << digest;
    }
    // Unlike the sets, the records are compared in order. A save puts its new records after those
    // in the file, so b follows a, and a2 follows b.
    EXPECT_EQ(saved.records, (std::vector<DownloadRecord>{record_of("base"), record_of("a"),
                                                           record_of("b"), record_of("a2")}));
    // One from base, two from a and one from b. The totals are merged by what each copy added, as
    // summing whole copies would count base more than once.
    EXPECT_EQ(saved.total_downloaded, 4u);
    EXPECT_EQ(saved.total_duplicates_blocked, 2u);
    // The copy that saved last holds what it wrote.
    EXPECT_EQ(a, saved);

    // Copies that never read the file add to it all they hold.
    DownloadHistory fresh;
    // Never loaded from the path, so all it holds counts as new: the four records and four
    // downloads in the file become five each.
    fresh.mark_saved("pixabay", "9", "d9");
    fresh.add_record(record_of("fresh"));
    ASSERT_TRUE(fresh.save(path));
    const DownloadHistory after = DownloadHistory::load(path);
    EXPECT_EQ(after.records.size(), 5u);
    EXPECT_EQ(after.total_downloaded, 5u);
    EXPECT_TRUE(after.has_image("pixabay", "9"));
    EXPECT_TRUE(after.has_image("unsplash", "x"));

    // A reset empties the file, whatever it held.
    DownloadHistory window = DownloadHistory::load(path, DownloadHistory::Parts::WithoutIndex);
    // The copy was loaded without the index, yet the ids and digests in the file must go too. A
    // reset therefore replaces the file and does not merge with it.
    window.reset(path);
    EXPECT_EQ(DownloadHistory::load(path), DownloadHistory{});
}

// Saves of one file from two threads at once, each copy adding before every save: whatever the
// order in which they meet, the file ends with everything both added.
TEST(HistoryMerge, SavesAtTheSameTimeTakeTurns) {
    const auto dir = fresh_dir("merge_threads");
    const auto path = dir / "history.json";
    constexpr int kSaves = 20;
    // Each thread starts from an empty history and learns of the other's entries only through the
    // file. The lambda refers to path, which outlives both threads because they are joined below.
    const auto run = [&](const char* source) {
        DownloadHistory h;
        for (int i = 0; i < kSaves; ++i) {
            // The digest starts with the source, so the two threads share no digest and the set
            // must end with all of them.
            h.mark_saved(source, std::to_string(i), std::string(source) + std::to_string(i));
            h.add_record(record_of(source));
            // Merging means reading the file, adding and writing it back. If two saves did this at
            // once, the later write would drop what the other had just added, and the counts below
            // would fall short of 40.
            ASSERT_TRUE(h.save(path));
        }
    };
    std::thread first(run, "pixabay");
    std::thread second(run, "pexels");
    first.join();
    second.join();
    const DownloadHistory saved = DownloadHistory::load(path);
    EXPECT_EQ(saved.image_ids.size(), 2u * kSaves);
    EXPECT_EQ(saved.file_hashes.size(), 2u * kSaves);
    EXPECT_EQ(saved.records.size(), 2u * kSaves);
    EXPECT_EQ(saved.total_downloaded, 2u * kSaves);
}

// A file found unreadable when a save merges is set aside and reported; the copy is saved
// whole.
TEST(HistoryMerge, AnUnreadableFileIsSetAsideNotMerged) {
    const auto dir = fresh_dir("merge_broken");
    const auto path = dir / "history.json";
    DownloadHistory h;
    h.mark_saved("pixabay", "1", "d1");
    h.add_record(record_of("kept"));
    // After this save the copy has nothing new to add. The save below must still write all of it,
    // because the file that held the rest has become unreadable.
    ASSERT_TRUE(h.save(path));
    ASSERT_TRUE(write_file_atomic(path, "{broken"));
    std::optional<SetAside> set_aside;
    // The save succeeds although the old file could not be read; the second argument is how the
    // caller learns that it was moved.
    ASSERT_TRUE(h.save(path, &set_aside));
    ASSERT_TRUE(set_aside);
    EXPECT_EQ(*set_aside, (SetAside{path, dir / "history.json.invalid", ""}));
    EXPECT_EQ(file_text(dir / "history.json.invalid"), "{broken");
    // The new file holds the entry and record from the first save as well, so the broken file cost
    // nothing that this copy knew.
    EXPECT_EQ(DownloadHistory::load(path), h);
}

TEST(HistoryIndex, KeysImagesBySourceAndCountsTotals) {
    DownloadHistory h;
    EXPECT_FALSE(h.has_image("pixabay", "123"));
    h.mark_saved("pixabay", "123", "d1");
    EXPECT_TRUE(h.has_image("pixabay", "123"));
    EXPECT_FALSE(h.has_image("pexels", "123"));
    // Keys are compared whole: pixabay:123 is a beginning of this one but must not match it.
    EXPECT_FALSE(h.has_image("pixabay", "1234"));
    EXPECT_TRUE(h.image_ids.contains("pixabay:123"));
    EXPECT_TRUE(h.has_file_hash("d1"));
    EXPECT_FALSE(h.has_file_hash("d2"));

    // The same content under another source: the image key is new but the digest is known. The set
    // of digests stays at one while the total still rises to 2, as it counts calls and not
    // different files.
    h.mark_saved("pexels", "123", "d1");
    EXPECT_TRUE(h.has_image("pexels", "123"));
    EXPECT_EQ(h.file_hashes.size(), 1u);
    EXPECT_EQ(h.total_downloaded, 2u);
    h.count_blocked_duplicate();
    EXPECT_EQ(h.total_duplicates_blocked, 1u);
    // The source and id are joined by a colon with nothing escaped or changed in case, so ids that
    // differ only in case stay apart.
    EXPECT_EQ(image_key("unsplash", "Ab-_9"), "unsplash:Ab-_9");
}

}  // namespace
}  // namespace glintridge
