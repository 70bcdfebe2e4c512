#pragma once

#include "store/config.h"
#include "store/history.h"

#include <cstddef>
#include <string>

namespace glintridge::probes {

// Two states of the program's files that differ everywhere, for a writer that switches between
// them and a reader that must find one or the other whole. `which` is 0 or 1.
inline DownloadHistory history_state(int which, std::size_t images) {
    DownloadHistory h;
    std::string digest(64, '0');
    for (std::size_t i = 0; i < images; ++i) {
        const std::size_t n = i * 2 + static_cast<std::size_t>(which);
        h.image_ids.insert("pixabay:" + std::to_string(n));
        const std::string hex = std::to_string(n);
        digest.replace(64 - hex.size(), hex.size(), hex);
        h.file_hashes.insert(digest);
    }
    h.records.push_back({which == 0 ? "고양이" : "dog", "2025-03-01 14:07",
                         static_cast<std::uint32_t>(images), 0, "전체", "/pics"});
    h.total_downloaded = images + static_cast<std::size_t>(which);
    h.total_duplicates_blocked = static_cast<std::uint64_t>(which) * 7;
    return h;
}

inline Config config_state(int which) {
    Config c;
    c.api_keys[ApiSource::Pixabay] = which == 0 ? "first-key" : "second-key";
    c.settings.download_path = which == 0 ? "/pics/고양이" : "/pics/dog";
    c.settings.max_per_keyword = which == 0 ? 100 : 250;
    c.settings.dark_mode = which == 0;
    return c;
}

}  // namespace glintridge::probes
