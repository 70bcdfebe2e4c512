#pragma once

#include <filesystem>

#include "store/config.h"
#include "pages/download_form.h"
#include "pages/run_controls.h"
#include "engine/progress.h"

namespace glintridge {

// The run as the download page shows it this frame.
struct DownloadRunView {
    RunControlsView controls;
    bool show_completion = false;
    const ProgressState& shown;  // the record to draw from
};

// What the user asked for on the page, carried out by the caller after the page is drawn.
struct DownloadPageRequests {
    RunRequest run = RunRequest::None;
    bool open_key_settings = false;  // a service without key was clicked
};

// The download page inside its scroll area: header, cards, run control, progress.
DownloadPageRequests draw_download_page(DownloadForm& form, Config& config,
                                        const std::filesystem::path& data_folder,
                                        const DownloadRunView& run);

}  // namespace glintridge
