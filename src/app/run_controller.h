#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "store/config.h"
#include "engine/downloader.h"

namespace glintridge {

// What the window makes of a run's status.
enum class RunEnd { None, Completed, Stopped };
RunEnd run_end_of(bool running, RunStatus status);

// Whether the worker of a started run may still write: its record, as last copied
// (`last_status`), does not show a final status yet. A run publishes its final status only
// after it saved its history.
bool worker_at_work(bool running, std::optional<RunStatus> last_status);

// The window's side of a run: a fresh shared record and fresh flags for every run, the
// worker's thread, the window's copy of the record, and the end of the run. Used on the main
// thread only. It joins the worker when the next run starts (the last one has ended by then)
// and when it is let go itself, after setting the stop flag.
class RunController {
  public:
    using Launcher = std::function<std::optional<std::string>(DownloadJob)>;
    // `launch` starts the worker, or says why it could not; tests pass one that keeps the job
    // instead. Without one, the worker runs on a thread of the controller's own.
    explicit RunController(Launcher launch = {});
    // Stops a worker still running and waits for it.
    ~RunController();
    RunController(RunController&&) = default;
    RunController& operator=(RunController&&) = default;

    // Starts a run of `job` with a new record (its Error lines go to `error_log`) and cleared
    // flags, which it hands to the job, and closes the completion window of the last run.
    void start(DownloadJob job, const std::filesystem::path& error_log);

    // Frame step, before anything is drawn: while a run is active, a copy of the record every
    // third frame, and `escape` sets the stop flag. True while a run is active.
    bool step(bool escape);

    // Once per frame, before the page is drawn. On the download page: takes the record the
    // page shows (the run's latest copy, else a fresh one) and acts on the end of a run, so a
    // run that ended while another page showed is taken up when the download page is back.
    // True on the frame a completed run is taken up: the caller reloads its history then.
    bool poll(bool download_page_shown, const Settings& settings);

    // The record the download page shows this frame (set by poll).
    const ProgressState& shown() const;
    // A fresh copy of the run's record, for the completion window.
    ProgressState record() const;

    bool running() const { return running_; }
    bool worker_active() const;
    // Whether the controller's worker thread may still write: it was started and its record,
    // copied now, does not show a final status yet. A run publishes it as its very last step,
    // after saving its history and credits.
    bool worker_busy() const;
    bool paused() const;
    void toggle_pause();
    void stop();
    bool completion_open() const { return show_completion_; }
    void close_completion() { show_completion_ = false; }

    // The run's latest copy while it is active, taken every third frame.
    const std::optional<ProgressState>& snapshot() const { return snapshot_; }
    std::optional<ProgressState>& snapshot() { return snapshot_; }
    // For tests: the current run's record and flags, and the frame count.
    const ProgressHandle& progress() const { return progress_; }
    const SharedFlag& stop_flag() const { return stop_flag_; }
    const SharedFlag& pause_flag() const { return pause_flag_; }
    std::uint64_t frame_counter() const { return frame_counter_; }

  private:
    void finish_completed_run(const Settings& settings);
    std::optional<std::string> start_worker(DownloadJob job);

    Launcher launch_;
    ProgressHandle progress_ = std::make_shared<SharedProgress>();
    SharedFlag stop_flag_ = std::make_shared<std::atomic<bool>>(false);
    SharedFlag pause_flag_ = std::make_shared<std::atomic<bool>>(false);
    std::optional<ProgressState> snapshot_;  // the latest copy while a run is active
    ProgressState fresh_;                    // the copy the download page took this frame
    bool running_ = false;                   // started and not yet seen to end
    bool show_completion_ = false;           // the completion window is open
    std::uint64_t frame_counter_ = 0;        // frames drawn while running; never reset
    std::jthread worker_;                    // the last run's worker, until joined
};

}  // namespace glintridge
