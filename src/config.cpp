#include "config.h"

#include <limits>
#include <set>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_info.h"
#include "support/data_folder.h"
#include "support/files.h"
#include "support/platform.h"

namespace glintridge {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

constexpr std::string_view kConfigFile = "config.json";

// Every member is required; one that is missing or of another JSON type fails the whole file.
bool read_text(const json& object, const char* key, std::string& out) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        return false;
    }
    out = it->get_ref<const std::string&>();
    return true;
}

bool read_flag(const json& object, const char* key, bool& out) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_boolean()) {
        return false;
    }
    out = it->get<bool>();
    return true;
}

// Only a plain non-negative integer fits: negative numbers and fractions (1.0 included) have
// other JSON number kinds in the parser.
bool read_u32(const json& object, const char* key, std::uint32_t& out) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_unsigned()) {
        return false;
    }
    const auto value = it->get<std::uint64_t>();
    if (value > std::numeric_limits<std::uint32_t>::max()) {
        return false;
    }
    out = static_cast<std::uint32_t>(value);
    return true;
}

bool read_api_keys(const json& object, ApiKeys& keys) {
    return object.is_object() && read_text(object, "pixabay", keys.pixabay) &&
           read_text(object, "pexels", keys.pexels) && read_text(object, "unsplash", keys.unsplash);
}

bool read_settings(const json& object, Settings& s) {
    return object.is_object() && read_text(object, "download_path", s.download_path) &&
           read_u32(object, "max_per_keyword", s.max_per_keyword) &&
           read_flag(object, "create_subfolder", s.create_subfolder) &&
           read_flag(object, "auto_translate", s.auto_translate) &&
           read_text(object, "image_type", s.image_type) &&
           read_text(object, "orientation", s.orientation) &&
           read_u32(object, "min_width", s.min_width) &&
           read_u32(object, "min_height", s.min_height) &&
           read_u32(object, "concurrent_downloads", s.concurrent_downloads) &&
           read_flag(object, "dark_mode", s.dark_mode) &&
           read_flag(object, "open_folder_on_complete", s.open_folder_on_complete) &&
           read_flag(object, "notify_on_complete", s.notify_on_complete);
}

// Parses one JSON value with nothing but white space after it. The parser keeps the last of two
// equal keys without a word, so the callback watches every object's keys and flags a repeat.
std::optional<json> parse_without_duplicates(std::string_view text) {
    // The parser would skip a byte order mark; it is not JSON, so the file is rejected.
    if (text.starts_with("\xEF\xBB\xBF")) {
        return std::nullopt;
    }
    std::vector<std::set<std::string>> open_objects;
    bool repeated = false;
    const json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start:
                open_objects.emplace_back();
                break;
            case json::parse_event_t::object_end:
                open_objects.pop_back();
                break;
            case json::parse_event_t::key:
                if (!open_objects.back().insert(parsed.get<std::string>()).second) {
                    repeated = true;
                }
                break;
            default:
                break;
        }
        return true;
    };
    json value = json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
    if (value.is_discarded() || repeated) {
        return std::nullopt;
    }
    return value;
}

// Keeps a broken config.json as config.json.invalid (replacing an older one) so that the keys
// of a hand edit gone wrong can still be recovered after the next save overwrites the file.
void keep_aside(const fs::path& file, const std::optional<std::string>& bytes) {
    fs::path aside = file;
    aside += ".invalid";
    if (bytes) {
        write_file_atomic(aside, *bytes);
        return;
    }
    // The file could not be read; moving it keeps it from being overwritten all the same.
    std::error_code ignored;
    fs::rename(file, aside, ignored);
}

}  // namespace

const fs::path& app_data_folder() {
    static const fs::path folder = default_data_folder();
    return folder;
}

fs::path app_file_path(std::string_view file_name) {
    return app_data_folder() / path_from_utf8(file_name);
}

void remove_leftover_saves(const fs::path& folder) {
    for (const char* name : {"config.json", "history.json", "config.json.invalid",
                             "history.json.invalid"}) {
        remove_leftover_temp_files(folder / name);
    }
}

void remove_leftover_saves() {
    remove_leftover_saves(app_file_path(kConfigFile).parent_path());
}

std::string default_download_path(const std::optional<fs::path>& user_profile,
                                  const std::optional<fs::path>& home) {
    const auto& base = user_profile ? user_profile : home;
    if (!base) {
        return "./downloads";
    }
    return path_to_utf8(*base / "Downloads" / path_from_utf8(APP_NAME));
}

std::string default_download_path() {
    return default_download_path(environment_path("USERPROFILE"), environment_path("HOME"));
}

Config default_config() {
    Config config;
    config.settings.download_path = default_download_path();
    return config;
}

std::optional<std::string> config_to_json(const Config& config) {
    const ApiKeys& k = config.api_keys;
    const Settings& s = config.settings;
    ordered_json keys;
    keys["pixabay"] = k.pixabay;
    keys["pexels"] = k.pexels;
    keys["unsplash"] = k.unsplash;
    ordered_json settings;
    settings["download_path"] = s.download_path;
    settings["max_per_keyword"] = s.max_per_keyword;
    settings["create_subfolder"] = s.create_subfolder;
    settings["auto_translate"] = s.auto_translate;
    settings["image_type"] = s.image_type;
    settings["orientation"] = s.orientation;
    settings["min_width"] = s.min_width;
    settings["min_height"] = s.min_height;
    settings["concurrent_downloads"] = s.concurrent_downloads;
    settings["dark_mode"] = s.dark_mode;
    settings["open_folder_on_complete"] = s.open_folder_on_complete;
    settings["notify_on_complete"] = s.notify_on_complete;
    ordered_json root;
    root["api_keys"] = std::move(keys);
    root["settings"] = std::move(settings);
    try {
        // Strict: a text that is not UTF-8 would make a file the reader rejects, so nothing is
        // written rather than a file that loses the keys at the next start.
        return root.dump(2, ' ', false, ordered_json::error_handler_t::strict);
    } catch (const ordered_json::exception&) {
        return std::nullopt;
    }
}

std::optional<Config> config_from_json(std::string_view text) {
    if (!is_valid_utf8(text)) {
        return std::nullopt;
    }
    try {
        const auto root = parse_without_duplicates(text);
        if (!root || !root->is_object()) {
            return std::nullopt;
        }
        Config config;
        const auto keys = root->find("api_keys");
        const auto settings = root->find("settings");
        if (keys == root->end() || settings == root->end() ||
            !read_api_keys(*keys, config.api_keys) || !read_settings(*settings, config.settings)) {
            return std::nullopt;
        }
        return config;
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

void save_config(const Config& config, const fs::path& file) {
    if (const auto text = config_to_json(config)) {
        write_file_atomic(file, *text);
    }
}

void save_config(const Config& config) {
    save_config(config, app_file_path(kConfigFile));
}

Config load_config(const fs::path& file) {
    std::error_code ec;
    const auto status = fs::status(file, ec);
    if (status.type() == fs::file_type::not_found) {
        Config config = default_config();
        save_config(config, file);
        return config;
    }
    const auto bytes = read_whole_file(file);
    if (bytes) {
        if (auto config = config_from_json(*bytes)) {
            return *config;
        }
    }
    keep_aside(file, bytes);
    return default_config();
}

Config load_config(const fs::path& file, const fs::path& shipped) {
    std::error_code ec;
    // Where both are the same file, a missing `file` leaves nothing to read from `shipped`.
    if (fs::status(file, ec).type() == fs::file_type::not_found) {
        if (const auto bytes = read_whole_file(shipped)) {
            if (auto config = config_from_json(*bytes)) {
                save_config(*config, file);
                return *config;
            }
        }
    }
    return load_config(file);
}

Config load_config() {
    return load_config(app_file_path(kConfigFile), executable_folder() / path_from_utf8(kConfigFile));
}

}  // namespace glintridge
