#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "store/config.h"
#include "pages/download_form.h"

namespace glintridge {

// What the settings page's fields hold between frames; never saved.
struct SettingsForm {
    int tab = 0;  // 0..2, kept while the user switches pages
    // What each service's key field shows and edits, and whether it shows its text in clear.
    // The fields start as copies of the stored keys.
    ApiKeys key_inputs;
    PerSource<bool> key_visible;
};

// The three tabs, by their `SettingsForm::tab` value.
enum SettingsTab : int { ApiKeyTab = 0, DownloadTab = 1, GeneralTab = 2 };

// Whether a key field holds a key: anything but white space.
bool key_entered(std::string_view input);

// Every frame on the API-key tab, and again on its save: each field that holds a key, trimmed,
// becomes the service's stored key and switches the service on. An emptied field changes
// nothing, so a stored key cannot be cleared here.
void take_key_inputs(const SettingsForm& form, ApiKeys& keys, DownloadForm& download);

// The card's badge word and the show/hide button's text.
std::string_view key_badge_text(bool entered);
std::string_view key_visibility_text(bool visible);

// The grey line under each service's name, and its sign-up steps (the "등록 방법" hover text).
std::string_view service_subtitle(ApiSource source);
std::string registration_steps(ApiSource source);

// The download tab's sliders keep `concurrent_downloads` within 1..10 and `max_per_keyword`
// within 10..1000; a stored value outside is pulled to the nearest bound once the tab shows.
void clamp_download_settings(Settings& settings);

// The general tab's line with the size of the search answers kept for a day.
std::string search_cache_text(std::uint64_t bytes);

// The general tab's line naming the folder of config.json, history.json and error.log.
std::string data_folder_text(const std::filesystem::path& folder);

// The settings page inside its scroll area: heading, tab bar, the selected tab.
// What the user asked of the settings page this frame, for app/ to carry out.
struct SettingsRequests {
    bool clear_search_cache = false;
};

// `search_cache_bytes`: what the search cache holds, shown on the general tab.
SettingsRequests draw_settings_page(SettingsForm& form, Config& config, DownloadForm& download,
                                    const std::filesystem::path& data_folder,
                                    std::uint64_t search_cache_bytes);

}  // namespace glintridge
