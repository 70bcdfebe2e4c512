#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "store/history.h"

namespace glintridge {

// A load of history.json on a thread of its own, so a history of years never holds up a frame.
// The window starts one and asks once per frame; the history is handed over whole when the file
// has been read, so nothing ever sees a half-read copy. Dropping a load before it is done lets
// its thread finish on its own and throws the result away.
class HistoryLoad {
  public:
    HistoryLoad(std::filesystem::path path, DownloadHistory::Parts parts);

    // The history (and what the load set aside), the first time it is asked for after the
    // load is done; nothing before.
    std::optional<LoadedHistory> take();

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace glintridge
