// A run on a disk that fills up: images that do not fit fail with the write-failure line, the
// history save that does not fit is reported, and no file is left half-written.
#include "engine/downloader.h"
#include "store/history.h"
#include "standin/standin.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace glintridge {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A small tmpfs at `at`, in a mount namespace of this process's own, so nothing of it is seen
// outside and it goes when the process ends. Gives the reason when that is impossible here.
std::string mount_small_disk(const fs::path& at, const char* size) {
    if (geteuid() != 0) {
        return "mounting a tmpfs needs root";
    }
    if (unshare(CLONE_NEWNS) != 0) {
        return std::string("no private mount namespace: ") + std::strerror(errno);
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return std::string("mounts cannot be made private: ") + std::strerror(errno);
    }
    fs::create_directories(at);
    const std::string options = std::string("size=") + size;
    if (mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        return std::string("tmpfs cannot be mounted: ") + std::strerror(errno);
    }
    return {};
}

TEST(FullDisk, ImagesAndTheHistoryFailWholeAndAreReported) {
    const fs::path dir = fs::path(testing::TempDir()) / ("full-disk-" + std::to_string(getpid()));
    const fs::path disk = dir / "disk";
    fs::remove_all(dir);
    fs::create_directories(dir);
    if (const std::string why = mount_small_disk(disk, "256k"); !why.empty()) {
        GTEST_SKIP() << why;
    }

    // An earlier history of about 100 KB: the disk holds it, but not a second copy beside it
    // once the images have filled the rest.
    DownloadHistory before;
    for (int i = 0; i < 1500; ++i) {
        before.image_ids.insert("pexels:" + std::to_string(i));
        before.file_hashes.insert(std::string(58, 'a') + std::to_string(100000 + i));
    }
    before.records.push_back({"old", "2025-03-01 14:07", 1500, 0, "전체", "/old"});
    before.total_downloaded = 1500;
    const fs::path history_file = disk / "history.json";
    ASSERT_TRUE(before.save(history_file));

    standin::StandIn server;
    ASSERT_TRUE(server.running());
    auto progress = std::make_shared<SharedProgress>(dir / "error.log");
    DownloadJob job;
    job.config.api_keys[ApiSource::Pixabay] = server.keys()[ApiSource::Pixabay];
    job.config.settings.download_path = path_to_utf8(disk / "images");
    job.config.settings.max_per_keyword = 60;
    job.config.settings.auto_translate = false;
    job.config.settings.create_subfolder = false;
    job.keywords = {"cat"};
    job.use_source[ApiSource::Pexels] = job.use_source[ApiSource::Unsplash] = false;
    job.progress = progress;
    job.stop_flag = std::make_shared<std::atomic<bool>>(false);
    job.pause_flag = std::make_shared<std::atomic<bool>>(false);
    job.endpoints = server.endpoints();
    job.agent_options.ca_file = server.ca_file();
    job.pacing.page_pause = 0ms;
    job.pacing.image_pause = 0ms;
    job.history_file = history_file;
    run_download_job(std::move(job));
    const ProgressState end = progress->snapshot();

    EXPECT_EQ(end.status, RunStatus::Completed);
    EXPECT_EQ(end.downloaded + end.failed, 60u);
    EXPECT_GT(end.downloaded, 0u);
    EXPECT_GT(end.failed, 0u);
    std::size_t write_failures = 0;
    bool history_failure = false;
    for (const LogEntry& entry : end.logs) {
        if (entry.message.starts_with("파일 저장 실패: pixabay_cat_")) {
            EXPECT_EQ(entry.level, LogLevel::Error);
            // The system's reason follows the file name.
            EXPECT_NE(entry.message.find(".jpg ("), std::string::npos) << entry.message;
            ++write_failures;
        }
        if (entry.message.starts_with("기록 저장 실패: ")) {
            EXPECT_EQ(entry.level, LogLevel::Error);
            EXPECT_GT(entry.message.size(), std::string("기록 저장 실패: ").size());
            history_failure = true;
        }
    }
    EXPECT_EQ(write_failures, end.failed);
    EXPECT_TRUE(history_failure) << "the history that did not fit was not reported";

    // Every image on the disk is whole, and nothing else is there.
    std::size_t images = 0;
    for (const auto& entry : fs::directory_iterator(disk / "images")) {
        const std::string name = entry.path().filename().string();
        ASSERT_TRUE(name.starts_with("pixabay_cat_") && name.ends_with(".jpg")) << name;
        const std::string id = name.substr(12, name.size() - 16);
        EXPECT_EQ(read_whole_file(entry.path()), server.image_bytes("pixabay", id)) << name;
        ++images;
    }
    EXPECT_EQ(images, end.downloaded);
    // The history is the one from before the run, whole, and alone.
    const auto kept = read_whole_file(history_file);
    ASSERT_TRUE(kept.has_value());
    const auto parsed = history_from_json(*kept);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_TRUE(*parsed == before);
    std::vector<std::string> beside;
    for (const auto& entry : fs::directory_iterator(disk)) {
        beside.push_back(entry.path().filename().string());
    }
    std::sort(beside.begin(), beside.end());
    EXPECT_EQ(beside, (std::vector<std::string>{"history.json", "history.json.lock", "images"}));

    umount2(disk.c_str(), MNT_DETACH);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace glintridge
