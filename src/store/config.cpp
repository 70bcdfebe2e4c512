#include "store/config.h"

#include <fstream>
#include <limits>
#include <set>
#include <system_error>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/source.h"
#include "store/json_reader.h"
#include "support/app_info.h"
#include "support/data_folder.h"
#include "support/files.h"
#include "support/platform.h"
#include "support/utf8.h"

namespace glintridge {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

constexpr std::string_view kConfigFile = "config.json";

// A config.json is a few hundred bytes; one past this size is not read at all.
constexpr std::uintmax_t kMaxConfigBytes = std::uintmax_t{1} << 20;

// Each member of the file, named once: the reader and the writer both walk these tables, so the
// file's members come out in this order and every one of them is required on reading.
template <typename Record>
struct Field {
    const char* name;
    std::variant<std::string Record::*, std::uint32_t Record::*, bool Record::*> member;
};

constexpr Field<Settings> kSettingsFields[] = {
    {"download_path", &Settings::download_path},
    {"max_per_keyword", &Settings::max_per_keyword},
    {"create_subfolder", &Settings::create_subfolder},
    {"auto_translate", &Settings::auto_translate},
    {"image_type", &Settings::image_type},
    {"orientation", &Settings::orientation},
    {"min_width", &Settings::min_width},
    {"min_height", &Settings::min_height},
    {"concurrent_downloads", &Settings::concurrent_downloads},
    {"dark_mode", &Settings::dark_mode},
    {"open_folder_on_complete", &Settings::open_folder_on_complete},
    {"notify_on_complete", &Settings::notify_on_complete},
};

bool read_value(const json& value, std::string& out) {
    if (!value.is_string()) {
        return false;
    }
    out = value.get_ref<const std::string&>();
    return true;
}

bool read_value(const json& value, bool& out) {
    if (!value.is_boolean()) {
        return false;
    }
    out = value.get<bool>();
    return true;
}

// Only a plain non-negative integer fits: negative numbers and fractions (1.0 included) have
// other JSON number kinds in the parser.
bool read_value(const json& value, std::uint32_t& out) {
    if (!value.is_number_unsigned()) {
        return false;
    }
    const auto number = value.get<std::uint64_t>();
    if (number > std::numeric_limits<std::uint32_t>::max()) {
        return false;
    }
    out = static_cast<std::uint32_t>(number);
    return true;
}

// A member that is missing or of another JSON type fails the whole file.
template <typename Record, std::size_t N>
bool read_fields(const json& object, const Field<Record> (&fields)[N], Record& record) {
    if (!object.is_object()) {
        return false;
    }
    for (const Field<Record>& field : fields) {
        const auto it = object.find(field.name);
        if (it == object.end() ||
            !std::visit([&](auto member) { return read_value(*it, record.*member); },
                        field.member)) {
            return false;
        }
    }
    return true;
}

// "api_keys": one text member per service, named by its identifier, in the services' order.
bool read_keys(const json& object, ApiKeys& keys) {
    if (!object.is_object()) {
        return false;
    }
    for (const ApiSource source : kAllSources) {
        const auto it = object.find(source_id(source));
        if (it == object.end() || !read_value(*it, keys[source])) {
            return false;
        }
    }
    return true;
}

ordered_json write_keys(const ApiKeys& keys) {
    ordered_json object = ordered_json::object();
    for (const ApiSource source : kAllSources) {
        object[source_id(source)] = keys[source];
    }
    return object;
}

template <typename Record, std::size_t N>
ordered_json write_fields(const Field<Record> (&fields)[N], const Record& record) {
    ordered_json object = ordered_json::object();
    for (const Field<Record>& field : fields) {
        std::visit([&](auto member) { object[field.name] = record.*member; }, field.member);
    }
    return object;
}

// Parses one JSON value with nothing but white space after it. The strict reader of the history
// checks the text first, without building anything, so nesting deeper than it allows is refused
// before the parser would build a tree of it. The parser keeps the last of two equal keys
// without a word, so the callback watches every object's keys and flags a repeat.
std::optional<json> parse_without_duplicates(std::string_view text) {
    // The parser would skip a byte order mark; it is not JSON (config_from_json takes the one
    // a file may start with), so a second one is refused.
    if (text.starts_with("\xEF\xBB\xBF")) {
        return std::nullopt;
    }
    JsonReader check(text);
    if (!check.skip_value() || !check.at_end()) {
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

// What was read of config.json: its bytes, or nothing when it could not be read or is larger
// than any config.json the program writes.
std::optional<std::string> read_config_bytes(const fs::path& file) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(file, ec);
    if (ec || size > kMaxConfigBytes) {
        return std::nullopt;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    // Read up to one byte past the limit, in case the file grew since its size was taken.
    std::string bytes(static_cast<std::size_t>(size) + 1, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (in.bad()) {
        return std::nullopt;
    }
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > kMaxConfigBytes) {
        return std::nullopt;
    }
    return bytes;
}

// config.json, and what had to be set aside. A missing file is created with the defaults; a
// broken one is copied aside as config.json.invalid (replacing an older one) so that the keys
// of a hand edit gone wrong can still be recovered after the next save overwrites the file.
// One that cannot be read, or is too large to be read, is moved there instead.
LoadedConfig read_config_file(const fs::path& file) {
    std::error_code ec;
    if (fs::status(file, ec).type() == fs::file_type::not_found) {
        Config config = default_config();
        save_config(config, file);
        return {config, std::nullopt};
    }
    const auto bytes = read_config_bytes(file);
    if (bytes) {
        if (auto config = config_from_json(*bytes)) {
            return {*config, std::nullopt};
        }
        return {default_config(), set_aside(file, std::string_view(*bytes))};
    }
    return {default_config(), set_aside(file)};
}

LoadedConfig read_config_file(const fs::path& file, const fs::path& shipped) {
    std::error_code ec;
    // Where both are the same file, a missing `file` leaves nothing to read from `shipped`.
    if (fs::status(file, ec).type() == fs::file_type::not_found) {
        if (const auto bytes = read_config_bytes(shipped)) {
            if (auto config = config_from_json(*bytes)) {
                save_config(*config, file);
                return {*config, std::nullopt};
            }
        }
    }
    return read_config_file(file);
}

}  // namespace

fs::path config_path(const fs::path& data_folder) {
    return app_file_path(data_folder, kConfigFile);
}

void remove_leftover_saves(const fs::path& folder) {
    for (const char* name :
         {"config.json", "history.json", "config.json.invalid", "history.json.invalid"}) {
        remove_leftover_temp_files(folder / name);
    }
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
    ordered_json root;
    root["api_keys"] = write_keys(config.api_keys);
    root["settings"] = write_fields(kSettingsFields, config.settings);
    try {
        // Strict: a text that is not UTF-8 would make a file the reader rejects, so nothing is
        // written rather than a file that loses the keys at the next start.
        return root.dump(2, ' ', false, ordered_json::error_handler_t::strict);
    } catch (const ordered_json::exception&) {
        return std::nullopt;
    }
}

std::optional<Config> config_from_json(std::string_view text) {
    // What Windows Notepad writes first; the program itself never writes one.
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    if (text.size() > kMaxConfigBytes || !is_valid_utf8(text)) {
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
            !read_keys(*keys, config.api_keys) ||
            !read_fields(*settings, kSettingsFields, config.settings)) {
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

Config load_config(const fs::path& file) {
    return read_config_file(file).config;
}

Config load_config(const fs::path& file, const fs::path& shipped) {
    return read_config_file(file, shipped).config;
}

LoadedConfig load_app_config(const fs::path& data_folder) {
    return read_config_file(config_path(data_folder),
                            executable_folder() / path_from_utf8(kConfigFile));
}

}  // namespace glintridge
