/*
 * Reads the history on a detached thread and hands it to take() through a mutex-guarded slot that
 * the closure and the object both own, so either may go first.
 */
#include "store/history_load.h"

#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace glintridge {

struct HistoryLoad::Shared {
    std::mutex mutex;
    std::optional<LoadedHistory> result;
};

HistoryLoad::HistoryLoad(std::filesystem::path path, DownloadHistory::Parts parts)
    : shared_(std::make_shared<Shared>()) {
    const auto load = [shared = shared_, path = std::move(path), parts] {
        // Read before the lock is taken, so take() waits at most for a move.
        LoadedHistory history = DownloadHistory::load_reporting(path, parts);
        const std::lock_guard lock(shared->mutex);
        shared->result = std::move(history);
    };
    try {
        // The thread gets a copy of the closure, which leaves this one usable in the catch.
        std::thread(load).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the load happens here, late rather than never.
        load();
    }
}

std::optional<LoadedHistory> HistoryLoad::take() {
    const std::lock_guard lock(shared_->mutex);
    return std::exchange(shared_->result, std::nullopt);
}

}  // namespace glintridge
