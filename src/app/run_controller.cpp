/*
 * Runs one download at a time and keeps the window's view of it. start makes the record and flags
 * and hands them to the worker; after that the two sides meet only through these. In each frame
 * step comes first and refreshes the copy, then poll picks the record to show and takes up the end
 * of the run, which clears running_.
 */
#include "app/run_controller.h"

#include <system_error>
#include <thread>
#include <utility>

#include "engine/progress.h"
#include "support/shell.h"

namespace glintridge {

RunEnd run_end_of(bool running, RunStatus status) {
    if (!running) {
        return RunEnd::None;
    }
    switch (status) {
        case RunStatus::Completed:
            return RunEnd::Completed;
        case RunStatus::Stopped:
            return RunEnd::Stopped;
        default:
            return RunEnd::None;
    }
}

bool worker_at_work(bool running, std::optional<RunStatus> last_status) {
    return running && last_status != RunStatus::Completed && last_status != RunStatus::Stopped;
}

RunController::RunController(Launcher launch) : launch_(std::move(launch)) {}

// worker_ joins in its own destructor, after this body, so the flag must be set here or the join
// would wait for the whole run. A moved-from controller has no joinable worker, and its empty flag
// handle is not touched.
RunController::~RunController() {
    if (worker_.joinable()) {
        stop_flag_->store(true);
    }
}

std::optional<std::string> RunController::start_worker(DownloadJob job) {
    try {
        worker_ = std::jthread(run_download_job, std::move(job));
    } catch (const std::system_error& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

// New objects rather than cleared ones: the last worker keeps its own handles, so nothing it still
// does can touch the new record or flags.
void RunController::start(DownloadJob job, const std::filesystem::path& error_log) {
    progress_ = std::make_shared<SharedProgress>(error_log);
    stop_flag_ = std::make_shared<std::atomic<bool>>(false);
    pause_flag_ = std::make_shared<std::atomic<bool>>(false);
    snapshot_.reset();
    // The last run has published its final status (no run starts while one is running), so
    // its thread is at its end.
    if (worker_.joinable()) {
        worker_.join();
    }
    running_ = true;
    show_completion_ = false;
    job.progress = progress_;
    job.stop_flag = stop_flag_;
    job.pause_flag = pause_flag_;
    // Only one branch runs, so the job is moved once. With a launcher given, worker_ stays empty
    // and worker_busy is false.
    if (const auto failure = launch_ ? launch_(std::move(job)) : start_worker(std::move(job))) {
        // No thread, no run: say so where errors go and leave the page ready for another try.
        add_log(*progress_, "시스템", "다운로드를 시작하지 못했습니다: " + *failure,
                LogLevel::Error);
        running_ = false;
    }
}

bool RunController::step(bool escape) {
    if (running_) {
        // The count carries over between runs: if the last one ended at 7, the next takes its
        // first copy at 9, its second frame. Until then poll takes a fresh one.
        ++frame_counter_;
        if (frame_counter_ % 3 == 0) {
            snapshot_ = progress_->snapshot();
        }
    } else {
        snapshot_.reset();
    }
    if (running_ && escape) {
        stop_flag_->store(true);
    }
    return running_;
}

bool RunController::poll(bool download_page_shown, const Settings& settings) {
    if (!download_page_shown) {
        return false;
    }
    if (!snapshot_) {
        fresh_ = progress_->snapshot();
    }
    // Both ends clear running_, so the next poll gets None and a completed run is reported once.
    switch (run_end_of(running_, shown().status)) {
        case RunEnd::Completed:
            finish_completed_run(settings);
            return true;
        case RunEnd::Stopped:
            running_ = false;
            return false;
        case RunEnd::None:
            return false;
    }
    return false;
}

const ProgressState& RunController::shown() const {
    return snapshot_ ? *snapshot_ : fresh_;
}

ProgressState RunController::record() const {
    return progress_->snapshot();
}

// Goes by the last copy, which can lag behind the worker; before the first copy a started run
// counts as active.
bool RunController::worker_active() const {
    std::optional<RunStatus> last_status;
    if (snapshot_) {
        last_status = snapshot_->status;
    }
    return worker_at_work(running_, last_status);
}

bool RunController::worker_busy() const {
    if (!worker_.joinable()) {
        return false;
    }
    const RunStatus status = progress_->snapshot().status;
    return status != RunStatus::Completed && status != RunStatus::Stopped;
}

bool RunController::paused() const {
    return pause_flag_->load();
}

void RunController::toggle_pause() {
    pause_flag_->store(!pause_flag_->load());
}

void RunController::stop() {
    stop_flag_->store(true);
}

// snapshot_ is still in place here, as step drops it only in the next frame, so shown() is the
// very record that ended the run.
void RunController::finish_completed_run(const Settings& settings) {
    running_ = false;
    show_completion_ = true;
    // A failed run saved nothing: an empty folder would only hide the red summary.
    if (settings.open_folder_on_complete && !run_failed(shown())) {
        open_in_shell(settings.download_path);
    }
}

}  // namespace glintridge
