#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "api/per_source.h"
#include "store/set_aside.h"

namespace glintridge {

// Each service's key as the user entered it (config.json's "api_keys", one member per service
// named by its identifier).
using ApiKeys = PerSource<std::string>;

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

// config.json in `data_folder`.
std::filesystem::path config_path(const std::filesystem::path& data_folder);

// Removes the temporary files that saves of config.json and history.json (and of their
// ".invalid" copies) cut short by a crash or a power cut left in `folder`. Called at start, for
// the data folder.
void remove_leftover_saves(const std::filesystem::path& folder);

// <USERPROFILE or HOME>/Downloads/GlintRidge, or "./downloads" when neither is set.
std::string default_download_path();
// The same rule over given values of USERPROFILE and HOME.
std::string default_download_path(const std::optional<std::filesystem::path>& user_profile,
                                  const std::optional<std::filesystem::path>& home);
Config default_config();

// Reads config.json. Never fails: a missing file is created with the defaults; a broken one
// (a file over 1 MiB among them) is kept aside as config.json.invalid and the defaults are
// returned.
Config load_config(const std::filesystem::path& file);
// The same, except that when `file` is missing and `shipped` (a config.json an administrator
// put beside a read-only executable) holds a valid Config, those values are written to `file`
// and returned. `shipped` itself is only read.
Config load_config(const std::filesystem::path& file, const std::filesystem::path& shipped);
// What the window loads at start: config.json in `data_folder`, with the one shipped beside the
// executable as above, and what had to be set aside.
struct LoadedConfig {
    Config config;
    std::optional<SetAside> set_aside;
};
LoadedConfig load_app_config(const std::filesystem::path& data_folder);
// Writes config.json (atomically); failures are ignored.
void save_config(const Config& config, const std::filesystem::path& file);

// The exact bytes save_config writes: nothing when a text member is not valid UTF-8.
std::optional<std::string> config_to_json(const Config& config);
// The strict reader behind load_config: nothing unless every member is present exactly once
// with its type. A leading UTF-8 byte order mark is taken; text over 1 MiB or nested deeper
// than the history's reader allows is refused.
std::optional<Config> config_from_json(std::string_view text);

}  // namespace glintridge
