#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "store/config.h"
#include "pages/download_form.h"

namespace glintridge {

// What the settings page's fields hold between frames; never saved.
struct SettingsForm {
    int tab = 0;  // 0..2, kept while the user switches pages
    // What the three key fields show and edit, and whether each shows its text in clear, in
    // the order Pixabay, Pexels, Unsplash. The fields start as copies of the stored keys.
    std::array<std::string, 3> key_inputs;
    std::array<bool, 3> key_visible{};
};

// The three tabs, by their `SettingsForm::tab` value.
enum SettingsTab : int { ApiKeyTab = 0, DownloadTab = 1, GeneralTab = 2 };

// Services are addressed by their place in service_guides(): 0 Pixabay, 1 Pexels, 2 Unsplash.
std::string& stored_key(ApiKeys& keys, std::size_t service);
bool& source_toggle(DownloadForm& form, std::size_t service);

// The key fields as the page starts them: copies of the stored keys.
std::array<std::string, 3> key_inputs_from(const ApiKeys& keys);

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
std::string_view service_subtitle(std::size_t service);
std::string registration_steps(std::size_t service);

// The download tab's sliders keep `concurrent_downloads` within 1..10 and `max_per_keyword`
// within 10..1000; a stored value outside is pulled to the nearest bound once the tab shows.
void clamp_download_settings(Settings& settings);

// The general tab's line naming the folder of config.json, history.json and error.log.
std::string data_folder_text(const std::filesystem::path& folder);

// The settings page inside its scroll area: heading, tab bar, the selected tab.
void draw_settings_page(SettingsForm& form, Config& config, DownloadForm& download,
                        const std::filesystem::path& data_folder);

}  // namespace glintridge
