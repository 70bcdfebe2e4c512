// The program's start: its command line, the window, the application state, the frames.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app_state.h"
#include "app/command_line.h"
#include "app/program_hooks.h"
#include "app/single_copy.h"
#include "app/window_shell.h"
#include "support/data_folder.h"
#include "support/files.h"
#include "support/platform.h"
#include "ui/fonts.h"

using namespace glintridge;

int main(int argc, char** argv) {
    const CommandLine line =
        parse_command_line(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
    if (!line.error.empty()) {
        std::fprintf(stderr, "glintridge: %s\n%s", line.error.c_str(), usage_text().c_str());
        return 2;
    }
    if (line.help) {
        std::fputs(usage_text().c_str(), stdout);
        return 0;
    }
    mark_program_running();
    // Held until the process ends: one running copy per data folder.
    const DataFolderClaim claim = claim_data_folder_or_tell(app_data_folder());
    if (claim.held_elsewhere) {
        return 0;
    }
    WindowOptions options;
    if (line.layout_file) {
        options.layout.emplace(path_from_utf8(*line.layout_file));
    }

    // The font files are read while the rest starts.
    prepare_fonts();
    WindowShell shell(std::move(options));
    AppState state = create_app_state(ImGui::GetIO(), app_data_folder(), HistoryStart::Held);
    ProgramHooks program(state);
    if (const std::optional<std::string> failure = shell.run(program)) {
        std::fprintf(stderr, "Error: %s\n", failure->c_str());
        return 1;
    }
    if (program.worker_left_running()) {
        // The window closed without the run's end (error.log says so). Its worker cannot be
        // joined, and the usual exit would run the libraries' exit handlers (OpenSSL's cleanup
        // among them) under it; every file is saved whole or not at all, so the process ends
        // here without them.
        std::fflush(nullptr);
        std::_Exit(0);
    }
    return 0;
}
