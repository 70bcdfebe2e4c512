#include "app/run_notice.h"

#include <string>
#include <system_error>
#include <thread>

namespace glintridge {

DesktopNotice completion_notice(const ProgressState& progress) {
    if (run_failed(progress)) {
        return {"다운로드 실패", "저장한 이미지가 없습니다\n" + failure_summary(progress)};
    }
    return {"다운로드 완료", "다운로드 " + std::to_string(progress.downloaded) + "장\n중복 " +
                                 std::to_string(progress.skipped) + "장 스킵 · 실패 " +
                                 std::to_string(progress.failed) + "장"};
}

void notice_run_end(AppState& state) {
    if (!state.run.running() || state.run_end_noticed) {
        return;
    }
    const std::optional<ProgressState>& copy = state.run.snapshot();
    const RunStatus status = copy ? copy->status : state.run.record().status;
    if (status != RunStatus::Completed && status != RunStatus::Stopped) {
        return;
    }
    state.run_end_noticed = true;
    if (status == RunStatus::Stopped) {
        return;
    }
    state.wants_attention = true;
    if (!state.config.settings.notify_on_complete) {
        return;
    }
    const DesktopNotice notice = completion_notice(copy ? *copy : state.run.record());
    try {
        // The service may take its time to answer; the window does not wait for it, and a
        // desktop without one simply shows nothing.
        std::thread(show_desktop_notice, notice, state.notice_bus_address).detach();
    } catch (const std::system_error&) {
        // No thread, no notice: nothing else hangs on it.
    }
}

}  // namespace glintridge
