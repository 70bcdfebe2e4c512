/*
 * Draws the program's pages off screen, so that the shared fonts meet their texts early.
 * rehearse_pages makes a second ImGui context on the window's font atlas, runs one frame for each
 * look of the download page and a last one for the other pages, then makes the window's context
 * current again. The helpers work on copies of the config and forms and on made-up records, so a
 * page that edits what it is given does not reach `state`. in_panel needs an open frame in the
 * hidden context.
 */
#include "app/page_rehearsal.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "pages/completion_window.h"
#include "pages/download_page.h"
#include "pages/help_page.h"
#include "pages/history_page.h"
#include "pages/nav_rail.h"
#include "pages/set_aside_notice.h"
#include "pages/settings_page.h"
#include "pages/stopping_notice.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace glintridge {

namespace {

constexpr ImGuiWindowFlags kPanelFlags =
    ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings;

// A run's record with something in every part the progress card and the completion window
// draw: keywords in each state, every service with each count, a log line of each level and
// source, durations in hours and in minutes.
ProgressState made_up_record(RunStatus status, double elapsed_secs) {
    ProgressState s;
    s.status = status;
    for (const KeywordStatus k : {KeywordStatus::Waiting, KeywordStatus::Searching,
                                  KeywordStatus::Searched, KeywordStatus::Done}) {
        s.keywords.push_back({"a", 2, 1, 4, k});
    }
    std::vector<std::string> sources = {"시스템", "중복"};
    // Half an hour ahead, so the times built from it still lie in the future when the record is
    // drawn.
    const WallClock::time_point later = WallClock::now() + std::chrono::minutes(30);
    for (const ApiSource source : kAllSources) {
        s.by_source[source] = {4, 1, 1, 1, 1};
        sources.emplace_back(source_display_name(source));
        // Some requests left on the first service, none on the others.
        s.quotas[source] = Quota{100, source == kAllSources.front() ? 7u : 0u, later, {}};
        // Kept in step with the quota above: the first service has 7 requests left and is not
        // spent, the others have 0 and are.
        s.quota_spent[source] = source != kAllSources.front();
    }
    s.quota_wait_source = kAllSources.front();
    s.quota_wait_until = later;
    // Crosses each level with each source: with the two fixed sources and n services that makes 4
    // * (n + 2) lines.
    for (const LogLevel level :
         {LogLevel::Info, LogLevel::Success, LogLevel::Warning, LogLevel::Error}) {
        for (const std::string& source : sources) {
            s.logs.push_back({"00:00:00", source, "-", level});
        }
    }
    s.recent_files.emplace_back("a.jpg");
    s.total_bytes = 1234567;
    s.speed = 0.01;
    s.elapsed_secs = elapsed_secs;
    s.found = 12;
    s.skipped = 3;
    s.downloaded = 3;
    s.failed = 3;
    s.total = 12;
    s.search_failure = "서버를 찾을 수 없음";
    return s;
}

// A history with a record of each kind of service selection.
DownloadHistory made_up_history() {
    DownloadHistory history;
    for (const char* selection : {"전체", "일부"}) {
        history.add_record({"a", "2026-01-02 03:04", 3, 1000, selection, "/a"});
    }
    return history;
}

// `draw` inside a window of its own over the whole display, as the window's panels are: a
// page drawn twice in one frame would clash with itself in one window.
void in_panel(const std::function<void()>& draw) {
    // ImGui keeps a window in its context's list after the frame that made it, so the count grows
    // with each new panel and the name stays unique across frames too.
    const std::string name =
        "rehearsal " + std::to_string(ImGui::GetCurrentContext()->Windows.Size);
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin(name.c_str(), nullptr, kPanelFlags);
    draw();
    ImGui::End();
}

// One look of the download page: its form, services and run.
struct DownloadLook {
    bool keys;
    bool keywords;
    bool sources_on;
    RunControlsView controls;
    std::optional<RunStatus> record;  // the record shown, if any
    double elapsed_secs;
};

// `look` replaces the keys, keywords and service switches in the copies; the rest of the form and
// config is the user's own, so the page is drawn as it is really set up.
void rehearse_download_page(const AppState& state, const DownloadLook& look) {
    Config config = state.config;
    DownloadForm form = state.download;
    form.keywords.clear();
    if (look.keywords) {
        form.keywords.emplace_back("a");
    }
    for (const ApiSource source : kAllSources) {
        config.api_keys[source] = look.keys ? "k" : "";
        form.use_source[source] = look.sources_on;
    }
    // The view needs a record even when the look has none, so an Idle one stands in. An empty
    // optional compares unequal to Completed, which keeps the completion parts out of those looks.
    const ProgressState record =
        made_up_record(look.record.value_or(RunStatus::Idle), look.elapsed_secs);
    const DownloadRunView view{look.controls, look.record == RunStatus::Completed, record};
    in_panel([&] {
        draw_download_page(form, config, state.data_folder, view);
    });
    if (look.record == RunStatus::Completed) {
        draw_completion_window(record, config.settings);
        // The same record with nothing downloaded, for the summary of a run that saved no file.
        ProgressState failed = record;
        failed.downloaded = 0;
        draw_completion_window(failed, config.settings);
    }
}

void rehearse_other_pages(const AppState& state) {
    Config config = state.config;
    // Ends on false, so what is drawn after this loop uses the light theme; here the rail alone is
    // drawn in both.
    for (const bool dark : {true, false}) {
        config.settings.dark_mode = dark;
        Page page = state.page;
        in_panel([&] { draw_nav_rail(page, config, state.data_folder); });
    }

    // In turn: records while a run is active, an empty history, and a history still loading.
    const struct {
        bool records;
        bool loading;
        bool run_active;
    } histories[] = {{true, false, true}, {false, false, false}, {false, true, false}};
    for (const auto& h : histories) {
        HistoryForm form;
        DownloadHistory history = h.records ? made_up_history() : DownloadHistory();
        in_panel([&] {
            draw_history_page(form, history, h.loading, h.run_active,
                              config.settings.dark_mode, state.data_folder);
        });
    }

    // Three tabs, each with the keys hidden and shown, make six panels. The form and the copies
    // are made anew for each, so nothing a page changes carries over to the next.
    for (const int tab : {ApiKeyTab, DownloadTab, GeneralTab}) {
        for (const bool visible : {false, true}) {
            SettingsForm form;
            form.tab = tab;
            form.key_inputs[ApiSource::Pixabay] = "k";
            form.key_visible.values.fill(visible);
            Config edited = config;
            DownloadForm download = state.download;
            in_panel([&] {
                draw_settings_page(form, edited, download, state.data_folder, 1234567);
            });
        }
    }

    const std::vector<SetAside> set_aside = {{"config.json", "config.json.invalid", ""},
                                             {"history.json", "history.json.invalid", "-"}};
    in_panel([&] { draw_set_aside_notices(set_aside, config.settings.dark_mode); });
    draw_stopping_notice(config.settings.dark_mode);

    const Palette& p = palette(config.settings.dark_mode);
    in_panel([&] {
        draw_help_page({p.text_primary, p.text_secondary, p.text_tertiary, p.card_fill,
                        p.card_border});
    });
}

}  // namespace

void rehearse_pages(const AppState& state) {
    ImGuiContext* window_context = ImGui::GetCurrentContext();
    // Refers into the window's context, so it still gives the window's values after the switch
    // below.
    const ImGuiIO& window_io = ImGui::GetIO();
    // The same atlas: the fonts note what is drawn by the font it is drawn with.
    ImGuiContext* hidden = ImGui::CreateContext(window_io.Fonts);
    // CreateContext leaves an already current context current, so the switch has to be made by
    // hand.
    ImGui::SetCurrentContext(hidden);
    ImGuiIO& io = ImGui::GetIO();
    // Without file names the hidden context neither loads nor saves window settings on disk.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    // A new context has no usable display size, and NewFrame requires a positive time step once
    // the first frame is past.
    io.DisplaySize = window_io.DisplaySize;
    io.DeltaTime = 1.0f / 60.0f;
    io.FontDefault = window_io.FontDefault;
    apply_theme(ImGui::GetStyle(), state.config.settings.dark_mode);
    hold_item_recording(true);

    // 75 seconds are 1 min 15 s and 3725 are 1 h 2 min 5 s, so durations without and with hours
    // are both drawn, for an active run and for a completed one.
    const DownloadLook looks[] = {
        {false, false, false, {false, false}, std::nullopt, 0},
        {true, true, false, {false, false}, std::nullopt, 0},
        {true, true, true, {true, false}, RunStatus::Searching, 75},
        {true, true, true, {true, true}, RunStatus::Downloading, 3725},
        {true, true, true, {false, false}, RunStatus::Completed, 75},
        {true, true, true, {false, false}, RunStatus::Completed, 3725},
        {true, true, true, {false, false}, RunStatus::Stopped, 0},
    };
    for (const DownloadLook& look : looks) {
        ImGui::NewFrame();
        rehearse_download_page(state, look);
        // EndFrame without Render closes the frame but makes no draw data, so there is nothing to
        // put on screen.
        ImGui::EndFrame();
    }
    ImGui::NewFrame();
    rehearse_other_pages(state);
    ImGui::EndFrame();

    hold_item_recording(false);
    // Destroying the current context leaves none current, so the window's must be set right after.
    // The atlas was passed in and is not owned by this context, so the window's fonts outlive it.
    ImGui::DestroyContext(hidden);
    ImGui::SetCurrentContext(window_context);
}

}  // namespace glintridge
