#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace glintridge {

struct ApiKeys {
    std::string pixabay;
    std::string pexels;
    std::string unsplash;

    bool operator==(const ApiKeys&) const = default;
};

struct Settings {
    std::string download_path;
    std::uint32_t max_per_keyword = 100;
    bool create_subfolder = true;
    bool auto_translate = true;
    std::string image_type = "photo";
    std::string orientation = "all";
    std::uint32_t min_width = 0;
    std::uint32_t min_height = 0;
    std::uint32_t concurrent_downloads = 5;
    bool dark_mode = true;
    bool open_folder_on_complete = true;
    bool notify_on_complete = true;

    bool operator==(const Settings&) const = default;
};

struct Config {
    ApiKeys api_keys;
    Settings settings;

    bool operator==(const Config&) const = default;
};

// The executable's folder joined with `file_name`; "." when that folder cannot be found.
std::filesystem::path app_file_path(std::string_view file_name);

std::string default_download_path();
Config default_config();

// Reads config.json beside the executable. Never fails: a missing file is created with the
// defaults; a broken one is kept aside as config.json.invalid and the defaults are returned.
Config load_config();
// Writes config.json (atomically); failures are ignored.
void save_config(const Config& config);

// The exact bytes save_config writes, and the strict reader behind load_config.
std::string config_to_json(const Config& config);
std::optional<Config> config_from_json(std::string_view text);

}  // namespace glintridge
