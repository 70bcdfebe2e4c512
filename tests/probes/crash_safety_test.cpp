// A program killed while it saves: history.json and config.json must still hold one whole
// state, old or new, and the next start must leave no temporary file behind.
#include "saved_states.h"

#include "standin/standin.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace glintridge {
namespace {

namespace fs = std::filesystem;

// Large enough that a save takes a noticeable time (about 4.5 MB of history).
constexpr std::size_t kImages = 60000;
constexpr int kKills = 40;

// A save_loop child writing into `folder`.
class SaveLoop {
  public:
    explicit SaveLoop(const fs::path& folder) {
        int out[2];
        if (pipe(out) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            const std::string dir = folder.string();
            const std::string images = std::to_string(kImages);
            execl(GLINTRIDGE_SAVE_LOOP, "save_loop", dir.c_str(), images.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        from_child_ = out[0];
    }
    ~SaveLoop() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (from_child_ >= 0) {
            close(from_child_);
        }
    }
    SaveLoop(const SaveLoop&) = delete;
    SaveLoop& operator=(const SaveLoop&) = delete;

    // True once the child has built its states and begins to save.
    bool wait_ready() {
        char line[6] = {};
        return pid_ > 0 && read(from_child_, line, sizeof line) == 6 &&
               std::string(line, 6) == "ready\n";
    }
    // Kills the child and waits for it; the status it ended with.
    int kill_now() {
        kill(pid_, SIGKILL);
        return reap();
    }
    int reap() {
        int status = 0;
        waitpid(pid_, &status, 0);
        reaped_ = true;
        return status;
    }
    bool running() const { return waitpid(pid_, nullptr, WNOHANG) == 0; }

  private:
    pid_t pid_ = -1;
    int from_child_ = -1;
    bool reaped_ = false;
};

std::vector<std::string> temp_files(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // The lock file saves of the history take turns by stays, as it should.
        if (name != "history.json" && name != "config.json" && name != "history.json.lock") {
            found.push_back(name);
        }
    }
    return found;
}

class CrashSafety : public testing::Test {
  protected:
    void SetUp() override {
        folder_ = fs::path(testing::TempDir()) / ("crash-safety-" + std::to_string(getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        histories_[0] = probes::history_state(0, kImages);
        histories_[1] = probes::history_state(1, kImages);
        ASSERT_TRUE(histories_[0].save(folder_ / "history.json"));
        save_config(probes::config_state(0), folder_ / "config.json");
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Which state the files hold: 0 or 1 for each, -1 when one is neither.
    std::pair<int, int> states_on_disk() const {
        int history = -1;
        if (const auto bytes = read_whole_file(folder_ / "history.json")) {
            if (const auto h = history_from_json(*bytes)) {
                history = *h == histories_[0] ? 0 : *h == histories_[1] ? 1 : -1;
            }
        }
        const Config c = load_config(folder_ / "config.json");
        const int config = c == probes::config_state(0) ? 0 : c == probes::config_state(1) ? 1 : -1;
        return {history, config};
    }

    fs::path folder_;
    DownloadHistory histories_[2];
};

TEST_F(CrashSafety, EveryKillLeavesWholeFilesAndTheNextStartNoTemporaryFile) {
    std::mt19937 random(std::random_device{}());
    // Up to a few saves' time after the child is ready, so kills land in every phase of a save;
    // a sanitizer build saves several times slower, hence the wide range.
    std::uniform_int_distribution<int> delay_ms(0, 2000);
    int cut_mid_save = 0;
    int changed = 0;
    int before = 0;
    for (int kill_index = 0; kill_index < kKills; ++kill_index) {
        SaveLoop child(folder_);
        ASSERT_TRUE(child.wait_ready());
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
        const int status = child.kill_now();
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the saver ended by itself (a failed save) before kill " << kill_index;

        const auto [history, config] = states_on_disk();
        ASSERT_NE(history, -1) << "history.json is not whole after kill " << kill_index;
        ASSERT_NE(config, -1) << "config.json is not whole after kill " << kill_index;
        changed += history != before ? 1 : 0;
        before = history;
        if (!temp_files(folder_).empty()) {
            ++cut_mid_save;
        }
        remove_leftover_saves(folder_);
        EXPECT_EQ(temp_files(folder_), std::vector<std::string>{})
            << "the next start left these after kill " << kill_index;
    }
    std::printf("%d kills survived; %d cut a save short, %d changed the history's state\n", kKills,
                cut_mid_save, changed);
    // Otherwise the kills all missed the saves and the test proved nothing.
    EXPECT_GT(cut_mid_save, 0);
    EXPECT_GT(changed, 0);
}

TEST_F(CrashSafety, AStartKeepsTheTemporaryFilesOfAProgramStillSaving) {
    SaveLoop child(folder_);
    ASSERT_TRUE(child.wait_ready());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < end && child.running()) {
        remove_leftover_saves(folder_);
    }
    // The saver exits with 3 when one of its saves fails.
    EXPECT_TRUE(child.running()) << "a save failed while another start cleaned up";
    child.kill_now();
}

// A run killed partway loses at most the images saved since its last checkpoint: the
// history and the credits on disk name every other image whose file is there.
TEST(CrashSafetyOfARun, AKillMidRunLosesAtMostOneCheckpoint) {
    const fs::path folder =
        fs::path(testing::TempDir()) / ("crash-safety-run-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    standin::StandIn server;
    ASSERT_TRUE(server.running());
    server.set_total("pixabay", 200);
    // The 121st image is held until the kill: 120 saved by then, checkpoints after 50 and 100.
    constexpr int kSavedBeforeKill = 120;
    std::promise<void> reached;
    std::promise<void> killed;
    std::shared_future<void> release = killed.get_future().share();
    auto images = std::make_shared<std::atomic<int>>(0);
    server.on_request([&, images](const standin::RecordedRequest& r) {
        if (r.path.rfind("/get/", 0) == 0 && ++*images == kSavedBeforeKill + 1) {
            reached.set_value();
            release.wait_for(std::chrono::seconds(60));
        }
    });

    const Endpoint endpoint = server.endpoints()[ApiSource::Pixabay];
    std::vector<std::string> arguments = {"run_loop",
                                          folder.string(),
                                          endpoint.host,
                                          std::to_string(endpoint.port),
                                          server.ca_file(),
                                          server.keys()[ApiSource::Pixabay]};
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t child = -1;
    ASSERT_EQ(posix_spawn(&child, GLINTRIDGE_RUN_LOOP, nullptr, nullptr, argv.data(), environ), 0);
    const bool held = reached.get_future().wait_for(std::chrono::seconds(120)) ==
                      std::future_status::ready;
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    killed.set_value();
    server.on_request(nullptr);
    ASSERT_TRUE(held) << "the run never reached its image " << kSavedBeforeKill + 1;
    ASSERT_TRUE(WIFSIGNALED(status));

    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder / "images")) {
        if (entry.is_regular_file() && entry.path().filename().string().rfind("pixabay_", 0) == 0) {
            ++files;
        }
    }
    const DownloadHistory history = DownloadHistory::load(folder / "history.json");
    std::ifstream credits(folder / "images" / "credits.csv");
    std::size_t credit_rows = 0;
    for (std::string line; std::getline(credits, line);) {
        credit_rows += line.find("pixabay") != std::string::npos ? 1 : 0;
    }
    std::printf("killed after %zu files: %zu in the history, %zu credited\n", files,
                history.image_ids.size(), credit_rows);
    EXPECT_EQ(files, static_cast<std::size_t>(kSavedBeforeKill));
    EXPECT_GE(history.image_ids.size(), files - 50);
    EXPECT_LE(history.image_ids.size(), files);
    EXPECT_EQ(credit_rows, history.image_ids.size());
    ASSERT_FALSE(history.records.empty());
    EXPECT_EQ(history.records.back().count, history.image_ids.size());
    fs::remove_all(folder);
}

}  // namespace
}  // namespace glintridge
