#include "app/app_state.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/run_notice.h"
#include "harness.h"
#include "store/history.h"
#include "pages/download_form.h"
#include "pages/run_controls.h"
#include "standin/notice_bus.h"
#include "standin/standin.h"
#include "support/data_folder.h"
#include "support/files.h"
#include "support/platform.h"

namespace glintridge {
namespace {

using namespace std::chrono_literals;
using testing::UiHarness;

TEST(ParseResolution, DigitsWithAnOptionalPlusOnly) {
    const struct {
        const char* text;
        std::uint32_t value;
    } rows[] = {
        {"1920", 1920},
        {"+1920", 1920},
        {"007", 7},
        {"0", 0},
        {"", 0},
        {"+", 0},
        {" 1920", 0},
        {"1920 ", 0},
        {"-5", 0},
        {"++1", 0},
        {"1,920", 0},
        {"abc", 0},
        {"12px", 0},
        {"4294967295", 4294967295u},
        {"4294967296", 0},
        {"99999999999999999999999", 0},
        {"\u0661\u0662", 0},  // digits of another script
    };
    for (const auto& row : rows) {
        EXPECT_EQ(parse_resolution(row.text), row.value) << row.text;
    }
}

TEST(RunControl, PanelFieldsBecomeSettings) {
    AppState state;
    state.data_folder = testing::data_folder();
    state.download.min_width_text = "1920";
    state.download.min_height_text = "tall";
    state.download.image_type_index = 2;
    state.download.orientation_index = 1;
    state.config.settings.image_type = "all";
    write_panel_settings(state.download, state.config.settings);
    EXPECT_EQ(state.config.settings.min_width, 1920u);
    EXPECT_EQ(state.config.settings.min_height, 0u);
    EXPECT_EQ(state.config.settings.image_type, "vector");
    EXPECT_EQ(state.config.settings.orientation, "horizontal");
    EXPECT_EQ(state.download.min_height_text, "tall");
}

TEST(RunControl, RunEndAndButtonLooks) {
    const struct {
        bool running;
        RunStatus status;
        RunEnd end;
    } rows[] = {
        {true, RunStatus::Completed, RunEnd::Completed},
        {true, RunStatus::Stopped, RunEnd::Stopped},
        {true, RunStatus::Idle, RunEnd::None},
        {true, RunStatus::Searching, RunEnd::None},
        {true, RunStatus::Downloading, RunEnd::None},
        {false, RunStatus::Completed, RunEnd::None},
        {false, RunStatus::Stopped, RunEnd::None},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(run_end_of(row.running, row.status), row.end);
    }
    const Palette& p = palette(false);
    const StartButtonLook start = start_button_look(true, p);
    EXPECT_EQ(start.text, "  다운로드 시작  ");
    EXPECT_EQ(start.text_color, p.on_accent);
    EXPECT_EQ(start.fill, p.accent);
    const StartButtonLook idle = start_button_look(false, p);
    EXPECT_EQ(idle.text, "  키워드를 입력하세요  ");
    EXPECT_EQ(idle.text_color, p.text_tertiary);
    EXPECT_EQ(idle.fill, (Rgba{40, 42, 50}));
    EXPECT_EQ(pause_button_look(false, p).text, "일시정지");
    EXPECT_EQ(pause_button_look(false, p).fill, p.warning);
    EXPECT_EQ(pause_button_look(true, p).text, "재개");
    EXPECT_EQ(pause_button_look(true, p).fill, p.success);
}

// A run's worker as the controller hands it over, without starting it; or the reason it could
// not be started.
struct KeptJobs {
    std::vector<DownloadJob> jobs;
    std::optional<std::string> failure;
};

TEST(RunController, EachRunHasARecordAndFlagsOfItsOwn) {
    testing::remove_app_files();
    KeptJobs kept;
    RunController run([&](DownloadJob job) {
        kept.jobs.push_back(std::move(job));
        return kept.failure;
    });
    Settings settings;
    settings.open_folder_on_complete = false;
    run.start(DownloadJob{}, testing::data_file("error.log"));
    ASSERT_EQ(kept.jobs.size(), 1u);
    const DownloadJob& first = kept.jobs[0];
    first.stop_flag->store(true);
    first.pause_flag->store(true);
    first.progress->update([](ProgressState& s) { s.status = RunStatus::Stopped; });
    EXPECT_FALSE(run.poll(true, settings));
    EXPECT_FALSE(run.running());

    run.start(DownloadJob{}, testing::data_file("error.log"));
    ASSERT_EQ(kept.jobs.size(), 2u);
    const DownloadJob& second = kept.jobs[1];
    EXPECT_NE(second.progress, kept.jobs[0].progress);
    EXPECT_FALSE(second.stop_flag->load());
    EXPECT_FALSE(second.pause_flag->load());
    EXPECT_EQ(run.progress(), second.progress);
    // A late line of the last run's worker stays in its own record.
    add_log(*kept.jobs[0].progress, "시스템", "late", LogLevel::Info);
    EXPECT_TRUE(run.record().logs.empty());
    EXPECT_TRUE(run.running());
    EXPECT_TRUE(run.worker_active());

    // No thread: the run does not start and says why in its log.
    kept.failure = "no threads";
    run.start(DownloadJob{}, testing::data_file("error.log"));
    EXPECT_FALSE(run.running());
    const ProgressState record = run.record();
    ASSERT_EQ(record.logs.size(), 1u);
    EXPECT_EQ(record.logs[0].message, "다운로드를 시작하지 못했습니다: no threads");
    EXPECT_EQ(record.logs[0].level, LogLevel::Error);
    testing::remove_app_files();
}

// A window pointed at the local stand-in, with one keyword and Pixabay's key.
class RunUi : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::remove_app_files();
        ASSERT_TRUE(server_.running());
        server_.on_request([this](const standin::RecordedRequest& r) { wait_at_gates(r); });
        folder_ = std::filesystem::temp_directory_path() /
                  ("glintridge-ui-run-" +
                   std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder_);
    }
    void TearDown() override {
        testing::remove_app_files();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    void prepare(UiHarness& ui, std::chrono::milliseconds image_pause) {
        AppState& s = ui.state();
        s.config.api_keys[ApiSource::Pixabay] = server_.keys()[ApiSource::Pixabay];
        s.download.use_source[ApiSource::Pixabay] = true;
        s.config.settings.download_path = path_to_utf8(folder_);
        s.config.settings.max_per_keyword = 10;
        s.config.settings.auto_translate = false;
        s.config.settings.create_subfolder = false;
        s.config.settings.open_folder_on_complete = false;
        s.run_endpoints = server_.endpoints();
        s.run_agent_options.ca_file = server_.ca_file();
        s.run_pacing.page_pause = 0ms;
        s.run_pacing.image_pause = image_pause;
        s.run_pacing.pause_poll = 10ms;
        s.download.keywords = {"cat"};
        ui.frame();
    }

    // Frames until `done` holds.
    static bool frames_until(UiHarness& ui, const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < end) {
            ui.frame();
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }

    // Notes every status the shared record passes through, from a thread of its own so that
    // slow frames miss nothing.
    void watch(const AppState& state) {
        watcher_ = std::jthread([this, progress = state.run.progress()](std::stop_token stop) {
            while (!stop.stop_requested()) {
                const RunStatus status = progress->snapshot().status;
                std::lock_guard lock(seen_mutex_);
                if (status != RunStatus::Idle && (seen_.empty() || seen_.back() != status)) {
                    seen_.push_back(status);
                }
                std::this_thread::sleep_for(1ms);
            }
        });
    }
    // Holds every search request until release() is called, so a test can act while the run
    // is still searching, however slow its frames are.
    void hold_searches() { hold("", gate_); }
    void release() { gate_.set_value(); }
    // Holds every image request until release_images() is called: the worker waits in its
    // download, however fast its pauses are.
    void hold_images() { hold("/get/", image_gate_); }
    void release_images() { image_gate_.set_value(); }
    // Whether an image request has reached the stand-in.
    bool image_requested() const {
        const auto requests = server_.requests();
        return std::any_of(requests.begin(), requests.end(), [](const standin::RecordedRequest& r) {
            return r.path.rfind("/get/", 0) == 0;
        });
    }

    // Requests on a path that starts with `prefix` ("" for every path) wait until `gate` opens.
    void hold(std::string prefix, std::promise<void>& gate) {
        std::lock_guard lock(holds_mutex_);
        holds_.push_back({std::move(prefix), gate.get_future().share()});
    }
    void wait_at_gates(const standin::RecordedRequest& request) {
        std::vector<std::shared_future<void>> gates;
        {
            std::lock_guard lock(holds_mutex_);
            for (const Hold& hold : holds_) {
                if (request.path.rfind(hold.prefix, 0) == 0) {
                    gates.push_back(hold.opened);
                }
            }
        }
        for (const auto& gate : gates) {
            gate.wait_for(30s);
        }
    }

    // The statuses noted so far, once the watcher has caught up with `last`: on a loaded
    // machine the frames can see a run's end before the watcher's next look.
    std::vector<RunStatus> seen_through(RunStatus last) {
        const auto end = std::chrono::steady_clock::now() + 10s;
        for (;;) {
            {
                std::lock_guard lock(seen_mutex_);
                if ((!seen_.empty() && seen_.back() == last) ||
                    std::chrono::steady_clock::now() >= end) {
                    return seen_;
                }
            }
            std::this_thread::sleep_for(1ms);
        }
    }

    struct Hold {
        std::string prefix;
        std::shared_future<void> opened;
    };
    // Before the server, which calls wait_at_gates until it is gone.
    std::mutex holds_mutex_;
    std::vector<Hold> holds_;
    standin::StandIn server_;
    std::filesystem::path folder_;
    std::promise<void> gate_;
    std::promise<void> image_gate_;
    std::mutex seen_mutex_;
    std::vector<RunStatus> seen_;
    std::jthread watcher_;
};

TEST_F(RunUi, StartButtonRunsTheJobAndTheCompletionWindowOpens) {
    UiHarness ui;
    prepare(ui, 20ms);
    ASSERT_TRUE(ui.click_item("벡터##type"));
    ui.state().download.min_width_text = "+800";
    ui.state().download.min_height_text = "high";
    hold_searches();

    ASSERT_TRUE(ui.click_item("  다운로드 시작  "));
    // Each run has a record of its own: watched from its start, while its searches are held.
    watch(ui.state());
    EXPECT_TRUE(ui.state().run.running());
    release();
    const auto saved = config_from_json(read_whole_file(testing::data_file("config.json")).value_or(""));
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->settings.image_type, "vector");
    EXPECT_EQ(saved->settings.orientation, "all");
    EXPECT_EQ(saved->settings.min_width, 800u);
    EXPECT_EQ(saved->settings.min_height, 0u);
    EXPECT_EQ(ui.state().download.min_height_text, "high");

    ASSERT_TRUE(frames_until(ui, [&] { return ui.state().run.completion_open(); }));
    EXPECT_EQ(seen_through(RunStatus::Completed),
              (std::vector<RunStatus>{RunStatus::Searching, RunStatus::Downloading,
                                      RunStatus::Completed}));
    EXPECT_FALSE(ui.state().run.running());
    ASSERT_EQ(ui.state().history.records.size(), 1u);
    EXPECT_EQ(ui.state().history.records[0].keyword, "cat");
    EXPECT_EQ(ui.state().history.records[0].count, 10u);
    // The ten images and the credits file that names their photographers.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_),
                            std::filesystem::directory_iterator()),
              11);
    EXPECT_TRUE(std::filesystem::is_regular_file(folder_ / "credits.csv"));

    // Idle again: no timed repaints, no copy kept; the card stays after a completed run.
    ui.frame();
    EXPECT_EQ(ui.state().repaint_within_ms, -1);
    EXPECT_FALSE(ui.state().run.snapshot().has_value());
    EXPECT_TRUE(ui.item("진행률").has_value());
    EXPECT_TRUE(ui.item("소요시간").has_value());
    ASSERT_TRUE(ui.click_item("확인"));
    EXPECT_FALSE(ui.state().run.completion_open());
    ui.frame();
    EXPECT_FALSE(ui.item("폴더 열기").has_value());
    EXPECT_TRUE(ui.item("진행률").has_value());
}

TEST_F(RunUi, RunCompletedOnAnotherPageIsNoticedBackOnTheDownloadPage) {
    UiHarness ui;
    prepare(ui, 0ms);
    ASSERT_TRUE(ui.click_item("설정"));
    ASSERT_EQ(ui.state().page, Page::SettingsPage);
    start_run(ui.state());
    ASSERT_TRUE(frames_until(
        ui, [&] { return ui.state().run.progress()->snapshot().status == RunStatus::Completed; }));
    ui.frame(3);
    EXPECT_TRUE(ui.state().run.running());
    EXPECT_FALSE(ui.state().run.completion_open());
    EXPECT_TRUE(ui.state().history.records.empty());
    ASSERT_TRUE(ui.click_item("다운로드"));
    EXPECT_FALSE(ui.state().run.running());
    EXPECT_TRUE(ui.state().run.completion_open());
    EXPECT_EQ(ui.state().history.records.size(), 1u);

    // A new run closes the window of the last one.
    start_run(ui.state());
    EXPECT_FALSE(ui.state().run.completion_open());
    ASSERT_TRUE(frames_until(ui, [&] { return ui.state().run.completion_open(); }));
    EXPECT_EQ(ui.state().history.records.size(), 2u);
}

TEST_F(RunUi, PauseResumeAndEscapeStopWithoutCompletionWindow) {
    UiHarness ui;
    prepare(ui, 0ms);
    // One image at a time: the pause is checked against the one download under way.
    ui.state().config.settings.concurrent_downloads = 1;
    ui.press_key(SDL_SCANCODE_ESCAPE);
    EXPECT_FALSE(ui.state().run.stop_flag()->load());
    hold_searches();

    ASSERT_TRUE(ui.click_item("  다운로드 시작  "));
    // Each run has a record of its own: watched from its start, while its searches are held.
    watch(ui.state());
    // Paused while the search is held: it waits before its first download.
    ui.state().run.pause_flag()->store(true);
    hold_images();
    release();
    ASSERT_TRUE(frames_until(
        ui, [&] { return ui.state().run.progress()->snapshot().status == RunStatus::Downloading; }));
    EXPECT_FALSE(image_requested());

    // Resumed, the worker starts its first download, which the stand-in holds; the pause comes
    // while it waits, and takes hold once that download is done.
    ASSERT_TRUE(ui.click_item("재개"));
    EXPECT_FALSE(ui.state().run.pause_flag()->load());
    ASSERT_TRUE(frames_until(ui, [&] { return image_requested(); }));
    ASSERT_TRUE(ui.click_item("일시정지"));
    EXPECT_TRUE(ui.state().run.pause_flag()->load());
    ui.frame();
    EXPECT_TRUE(ui.item("재개").has_value());
    release_images();
    ASSERT_TRUE(frames_until(ui, [&] { return ui.state().run.progress()->snapshot().downloaded == 1; }));

    // Escape stops even while a text field has the keyboard focus, and ends the pause wait.
    ASSERT_TRUE(ui.click_item("##keyword_input"));
    ui.press_key(SDL_SCANCODE_ESCAPE);
    EXPECT_TRUE(ui.state().run.stop_flag()->load());
    ASSERT_TRUE(frames_until(ui, [&] { return !ui.state().run.running(); }));
    EXPECT_EQ(seen_through(RunStatus::Stopped).back(), RunStatus::Stopped);
    EXPECT_EQ(ui.state().run.progress()->snapshot().downloaded, 1u);
    EXPECT_FALSE(ui.state().run.completion_open());
    ui.frame();
    EXPECT_FALSE(ui.item("진행률").has_value());
    EXPECT_TRUE(ui.item("  다운로드 시작  ").has_value());
}

TEST_F(RunUi, DesktopNoticeOnlyForACompletedRunWithTheSettingOn) {
    standin::NoticeBus bus;
    ASSERT_TRUE(bus.running());
    ASSERT_TRUE(bus.serve());
    UiHarness ui;
    prepare(ui, 0ms);
    AppState& state = ui.state();
    state.notice_bus_address = bus.address();
    // Completion seen on another page: the notice does not wait for the download page.
    ASSERT_TRUE(ui.click_item("설정"));

    start_run(state);
    ASSERT_TRUE(frames_until(ui, [&] { return state.run_end_noticed; }));
    EXPECT_TRUE(state.wants_attention);
    auto notices = bus.notices(1, 10s);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].summary, "다운로드 완료");
    EXPECT_EQ(notices[0].body, "다운로드 10장\n중복 0장 스킵 · 실패 0장");
    EXPECT_EQ(notices[0].app_icon, "glintridge");
    ASSERT_TRUE(ui.click_item("다운로드"));
    EXPECT_TRUE(state.run.completion_open());

    // Setting off: the window still asks for attention, no notice. A second run of the same
    // keyword saves nothing new, so the counts differ from the first.
    state.config.settings.notify_on_complete = false;
    state.wants_attention = false;
    start_run(state);
    ASSERT_TRUE(frames_until(ui, [&] { return state.run.completion_open(); }));
    EXPECT_TRUE(state.wants_attention);

    // Stopped: neither.
    state.config.settings.notify_on_complete = true;
    state.wants_attention = false;
    state.download.keywords = {"dog"};
    hold_searches();
    start_run(state);
    state.run.stop();
    release();
    ASSERT_TRUE(frames_until(ui, [&] { return !state.run.running(); }));
    EXPECT_EQ(state.run.record().status, RunStatus::Stopped);
    EXPECT_FALSE(state.wants_attention);
    EXPECT_EQ(bus.notices(2, 500ms).size(), 1u);
}

TEST(RunNotice, BodyInTheCompletionWindowsWords) {
    ProgressState progress;
    progress.downloaded = 12;
    progress.skipped = 3;
    progress.failed = 1;
    const DesktopNotice notice = completion_notice(progress);
    EXPECT_EQ(notice.title, "다운로드 완료");
    EXPECT_EQ(notice.body, "다운로드 12장\n중복 3장 스킵 · 실패 1장");

    ProgressState failed;
    failed.by_source[ApiSource::Pexels].failed_searches = 4;
    const DesktopNotice failure = completion_notice(failed);
    EXPECT_EQ(failure.title, "다운로드 실패");
    EXPECT_EQ(failure.body, "저장한 이미지가 없습니다\n검색 실패 4건");
}

TEST_F(RunUi, StartButtonWithoutKeywordsStartsNothing) {
    UiHarness ui;
    ASSERT_TRUE(ui.click_item("  키워드를 입력하세요  "));
    EXPECT_FALSE(ui.state().run.running());
    EXPECT_EQ(ui.state().run.progress()->snapshot().status, RunStatus::Idle);
}

// The run-end check with a record whose run has ended, and a stand-in opener first on the
// search path that notes every target it is handed, one per line.
class RunEndUi : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::remove_app_files();
        dir_ = std::filesystem::path(::testing::TempDir()) /
               ("glintridge-run-end-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        const std::filesystem::path opener = dir_ / "xdg-open";
        std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" << opened_file().string()
                              << "\"\n";
        std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
        const char* path = std::getenv("PATH");
        saved_path_ = path ? path : "";
        setenv("PATH", (dir_.string() + ":" + saved_path_).c_str(), 1);
    }
    void TearDown() override {
        setenv("PATH", saved_path_.c_str(), 1);
        std::filesystem::remove_all(dir_);
        testing::remove_app_files();
    }

    std::filesystem::path opened_file() const { return dir_ / "opened"; }
    std::vector<std::string> opened() const {
        std::ifstream in(opened_file());
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    // A window whose run was started and whose record now shows `status`; history.json holds
    // one record the window has not loaded yet.
    static void ended_run(UiHarness& ui, RunStatus status, bool open_folder) {
        DownloadHistory written;
        written.add_record({"cat", "2026-01-02 03:04", 3, 1000, "전체", "/tmp/x"});
        written.overwrite(testing::data_file("history.json"));
        AppState& s = ui.state();
        s.config.settings.open_folder_on_complete = open_folder;
        s.config.settings.download_path = "/tmp/내 사진 & more";
        testing::start_run_without_worker(s);
        s.run.progress()->update([status](ProgressState& p) {
            p.status = status;
            p.downloaded = 3;
        });
    }

    std::filesystem::path dir_;
    std::string saved_path_;
};

TEST_F(RunEndUi, CompletedRunOpensTheWindowReloadsTheHistoryAndOpensTheFolderOnce) {
    UiHarness ui;
    ended_run(ui, RunStatus::Completed, true);
    EXPECT_TRUE(ui.state().history.records.empty());
    ui.frame();
    EXPECT_FALSE(ui.state().run.running());
    EXPECT_TRUE(ui.state().run.completion_open());
    EXPECT_EQ(ui.state().history.records.size(), 1u);
    EXPECT_EQ(opened(), (std::vector<std::string>{"/tmp/내 사진 & more"}));
    ui.frame(3);
    EXPECT_EQ(opened().size(), 1u);

    // The window's button opens the folder set now, not the one the run saved into.
    ui.state().config.settings.download_path = "/tmp/새 폴더";
    ASSERT_TRUE(ui.click_item("폴더 열기"));
    EXPECT_EQ(opened(), (std::vector<std::string>{"/tmp/내 사진 & more", "/tmp/새 폴더"}));
    EXPECT_TRUE(ui.state().run.completion_open());
}

TEST_F(RunEndUi, FolderStaysClosedWhenNotSetAndAStoppedRunOnlyEndsRunning) {
    {
        UiHarness ui;
        ended_run(ui, RunStatus::Completed, false);
        ui.frame(2);
        EXPECT_TRUE(ui.state().run.completion_open());
        EXPECT_TRUE(opened().empty());
    }
    testing::remove_app_files();
    UiHarness ui;
    ended_run(ui, RunStatus::Stopped, true);
    ui.frame(2);
    EXPECT_FALSE(ui.state().run.running());
    EXPECT_FALSE(ui.state().run.completion_open());
    EXPECT_TRUE(ui.state().history.records.empty());
    EXPECT_TRUE(opened().empty());
    EXPECT_FALSE(ui.item("진행률").has_value());
}

TEST_F(RunEndUi, ARunThatFailedSaysSoInRedAndLeavesTheFolderClosed) {
    UiHarness ui;
    ended_run(ui, RunStatus::Completed, true);
    ui.state().run.progress()->update([](ProgressState& p) {
        p.downloaded = 0;
        p.by_source[ApiSource::Pixabay].failed_searches = 2;
        p.search_failure = "서버를 찾을 수 없음";
    });
    ui.frame(2);
    EXPECT_TRUE(ui.state().run.completion_open());
    EXPECT_TRUE(opened().empty());
    for (const char* shown :
         {"다운로드 실패", "저장한 이미지가 없습니다 (검색 실패 2건)",
          "서버를 찾을 수 없음 - 네트워크 연결과 API 키를 확인한 뒤 다시 시도하세요",
          "검색 실패 2건 - 서버를 찾을 수 없음"}) {
        EXPECT_TRUE(ui.item(shown).has_value()) << shown;
    }
    EXPECT_FALSE(ui.item("다운로드 완료!").has_value());
}

// Frames until the window has seen its run end.
bool frames_until_idle(UiHarness& ui) {
    for (int i = 0; i < 10 && ui.state().run.running(); ++i) {
        ui.frame();
    }
    return !ui.state().run.running();
}

class RunStepUi : public ::testing::Test {
  protected:
    void SetUp() override { testing::remove_app_files(); }
    void TearDown() override { testing::remove_app_files(); }
};

TEST_F(RunStepUi, RepaintsAndCopiesEveryThirdFrameOnlyWhileRunning) {
    UiHarness ui;
    EXPECT_EQ(ui.state().repaint_within_ms, -1);
    // Running as start_run leaves it, without a worker: the record stays Idle.
    testing::start_run_without_worker(ui.state());
    ui.state().run.progress()->update([](ProgressState& s) { s.found = 7; });
    // The first frames with the progress card add its glyphs, in extra frames of their own.
    ui.frame(3);
    ASSERT_TRUE(ui.state().run.snapshot().has_value());
    // Marks the copy held now, to tell it from the next one.
    ui.state().run.snapshot()->found = 0;
    const std::uint64_t start = ui.state().run.frame_counter();
    for (std::uint64_t i = 1; i <= 6; ++i) {
        ui.frame();
        EXPECT_EQ(ui.state().run.frame_counter(), start + i);
        EXPECT_GE(ui.state().repaint_within_ms, 0);
        EXPECT_LE(ui.state().repaint_within_ms, 50);
        if ((start + i) % 3 == 0) {
            ASSERT_TRUE(ui.state().run.snapshot().has_value());
            EXPECT_EQ(ui.state().run.snapshot()->found, 7u);
            ui.state().run.snapshot()->found = 0;
        } else if (ui.state().run.snapshot()) {
            // Between copies the last one stays as it was.
            EXPECT_EQ(ui.state().run.snapshot()->found, 0u);
        }
    }
    // The run ends: seen at the next copy of its record.
    ui.state().run.progress()->update([](ProgressState& s) { s.status = RunStatus::Stopped; });
    ASSERT_TRUE(frames_until_idle(ui));
    ui.frame();
    EXPECT_EQ(ui.state().repaint_within_ms, -1);
    EXPECT_FALSE(ui.state().run.snapshot().has_value());
    EXPECT_GE(ui.state().run.frame_counter(), start + 6);
    const std::uint64_t stopped = ui.state().run.frame_counter();
    ui.frame(2);
    EXPECT_EQ(ui.state().run.frame_counter(), stopped);
}

}  // namespace
}  // namespace glintridge
