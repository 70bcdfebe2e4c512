// The program's window shell on a private X server, closed while a run is under way.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>

#include "app/app_state.h"
#include "app/program_hooks.h"
#include "app/window_shell.h"
#include "harness.h"
#include "pages/stopping_notice.h"
#include "standin/standin.h"
#include "store/history.h"
#include "support/files.h"
#include "ui/widgets.h"
#include "x11_session.h"

namespace glintridge {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Unsplash's download tracking: a request the worker makes after saving an image and that a
// stop does not cut short, so the worker can be held there, stop flag set or not.
bool is_tracking_request(const std::string& path) {
    return path.starts_with("/photos/") && path.ends_with("/download");
}

// Opened once, and at the latest when it goes out of scope.
class Gate {
  public:
    ~Gate() { open(); }
    void open() {
        if (!opened_) {
            opened_ = true;
            promise_.set_value();
        }
    }
    std::shared_future<void> future() { return future_; }

  private:
    std::promise<void> promise_;
    std::shared_future<void> future_ = promise_.get_future().share();
    bool opened_ = false;
};

// The program's frames, with a run started once the first frame is on screen and the window
// closed, as a user closes it, once the worker waits at the gate after its first image. With
// `open_on_notice`, the gate opens once a frame showed the stopping notice.
class CloseMidRun : public FrameHooks {
  public:
    CloseMidRun(AppState& state, ProgramHooks& program, standin::StandIn& server, Gate& gate,
                bool open_on_notice)
        : state_(state), program_(program), server_(server), gate_(gate),
          open_on_notice_(open_on_notice) {}

    InputState& input() override { return program_.input(); }

    FrameWishes draw() override {
        FrameWishes wishes = program_.draw();
        if (!closed_ && worker_at_gate()) {
            SDL_Event quit{};
            quit.type = SDL_QUIT;
            SDL_PushEvent(&quit);
            closed_ = true;
        } else if (closed_ && !notice_seen_ && recorded_item(kStoppingText)) {
            notice_seen_ = true;
            busy_at_notice_ = state_.run.worker_busy();
            if (open_on_notice_) {
                gate_.open();
            }
        }
        wishes.repaint_within_ms = 10;
        wishes.close = wishes.close || Clock::now() > deadline_;
        return wishes;
    }

    void first_frame_shown() override {
        program_.first_frame_shown();
        start_run(state_);
    }

    bool close_requested() override {
        ++close_requests_;
        return program_.close_requested();
    }

    bool notice_seen() const { return notice_seen_; }
    bool busy_at_notice() const { return busy_at_notice_; }
    int close_requests() const { return close_requests_; }

  private:
    bool worker_at_gate() const {
        for (const standin::RecordedRequest& r : server_.requests()) {
            if (is_tracking_request(r.path)) {
                return true;
            }
        }
        return false;
    }

    AppState& state_;
    ProgramHooks& program_;
    standin::StandIn& server_;
    Gate& gate_;
    bool open_on_notice_;
    bool closed_ = false;
    bool notice_seen_ = false;
    bool busy_at_notice_ = false;
    int close_requests_ = 0;
    Clock::time_point deadline_ = Clock::now() + 60s;
};

class WindowClose : public ::testing::Test {
  protected:
    void SetUp() override {
#ifdef __SANITIZE_ADDRESS__
        // SDL's video start loads the system's D-Bus library, whose own allocations the leak
        // checker reports when the process ends; these tests open the real window, so they run
        // in the normal build only.
        GTEST_SKIP() << "opens the real window, whose system libraries the leak checker flags";
#endif
        ASSERT_TRUE(display_.ok()) << "Xvfb did not start";
        setenv("DISPLAY", display_.name().c_str(), 1);
        testing::remove_app_files();
        ASSERT_TRUE(server_.running());
        server_.on_request([held = gate_.future()](const standin::RecordedRequest& r) {
            if (is_tracking_request(r.path)) {
                held.wait_for(30s);
            }
        });
        folder_ = std::filesystem::temp_directory_path() /
                  ("glintridge-window-close-" +
                   std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(folder_);
    }
    void TearDown() override {
        testing::remove_app_files();
        std::error_code ignored;
        std::filesystem::remove(testing::data_file("layout.json"), ignored);
        std::filesystem::remove_all(folder_, ignored);
    }

    // The program's window, which records where it drew each control (as for the tests that
    // drive it from outside), so a frame's notice is found by its text.
    static WindowOptions recording_options() {
        WindowOptions options;
        options.layout.emplace(testing::data_file("layout.json"));
        return options;
    }

    // One keyword, Unsplash alone, its images into folder_.
    void prepare(AppState& state) {
        state.notice_bus_address = "unix:path=/nonexistent/glintridge-test-bus";
        state.config.api_keys[ApiSource::Unsplash] = server_.keys()[ApiSource::Unsplash];
        state.download.use_source.values.fill(false);
        state.download.use_source[ApiSource::Unsplash] = true;
        state.download.keywords = {"cat"};
        Settings& settings = state.config.settings;
        settings.download_path = path_to_utf8(folder_);
        settings.max_per_keyword = 10;
        settings.auto_translate = false;
        settings.create_subfolder = false;
        settings.open_folder_on_complete = false;
        state.run_endpoints = server_.endpoints();
        state.run_agent_options.ca_file = server_.ca_file();
        state.run_pacing.page_pause = 0ms;
        state.run_pacing.image_pause = 0ms;
    }

    window_testing::VirtualDisplay display_;
    standin::StandIn server_;
    std::filesystem::path folder_;
    Gate gate_;  // open at the latest when the test ends
};

TEST_F(WindowClose, MidRunTheWindowStaysUntilTheStoppedRunHasSavedItsRecord) {
    WindowShell shell{recording_options()};
    AppState state = create_app_state(ImGui::GetIO(), testing::data_folder(), HistoryStart::Held);
    prepare(state);
    ProgramHooks program(state);
    CloseMidRun hooks(state, program, server_, gate_, true);
    ASSERT_EQ(shell.run(hooks), std::nullopt);

    // Closed while the worker was held: the window said so, and waited for it.
    EXPECT_EQ(hooks.close_requests(), 1);
    EXPECT_TRUE(hooks.notice_seen());
    EXPECT_TRUE(hooks.busy_at_notice());
    EXPECT_FALSE(program.worker_left_running());
    EXPECT_FALSE(state.run.worker_busy());
    EXPECT_TRUE(state.run.stop_flag()->load());
    EXPECT_EQ(state.run.record().status, RunStatus::Stopped);

    // What the run's end writes: the history with every image the run saved (the first one,
    // held at its tracking, and those fetched beside it), and a credit for each.
    const std::uint32_t saved = state.run.record().downloaded;
    EXPECT_GE(saved, 1u);
    const DownloadHistory history =
        DownloadHistory::load(DownloadHistory::history_path(testing::data_folder()));
    ASSERT_EQ(history.records.size(), 1u);
    EXPECT_EQ(history.records[0].keyword, "cat");
    EXPECT_EQ(history.records[0].count, saved);
    EXPECT_EQ(history.image_ids.size(), saved);
    const auto credits = read_whole_file(folder_ / "credits.csv");
    ASSERT_TRUE(credits.has_value());
    EXPECT_NE(credits->find("Unsplash"), std::string::npos);
    // The header and a line per image.
    EXPECT_EQ(std::count(credits->begin(), credits->end(), '\n'), saved + 1);
    EXPECT_FALSE(read_whole_file(testing::data_file("error.log")).has_value());
}

TEST_F(WindowClose, AWorkerThatDoesNotEndInTimeIsLeftWithAnErrorLine) {
    WindowShell shell{recording_options()};
    AppState state = create_app_state(ImGui::GetIO(), testing::data_folder(), HistoryStart::Held);
    prepare(state);
    // No time at all: the first frame after the close finds the worker still held.
    ProgramHooks program(state, 0ms);
    CloseMidRun hooks(state, program, server_, gate_, false);
    ASSERT_EQ(shell.run(hooks), std::nullopt);

    EXPECT_TRUE(hooks.notice_seen());
    EXPECT_TRUE(program.worker_left_running());
    EXPECT_TRUE(state.run.worker_busy());
    const auto log = read_whole_file(testing::data_file("error.log"));
    ASSERT_TRUE(log.has_value());
    EXPECT_NE(log->find("[시스템] 창을 닫은 뒤 0초 안에 다운로드가 끝나지 않아 기다리지 않고 종료합니다"),
              std::string::npos)
        << *log;
    // The program would end here; the test lets the worker go on to its end instead.
    gate_.open();
}

}  // namespace
}  // namespace glintridge
