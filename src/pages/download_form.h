#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api/source.h"
#include "store/config.h"

namespace glintridge {

// What the download page's fields hold between frames; never saved as such.
struct DownloadForm {
    // Keyword tags of the next run, in the order committed, and the text of their input field.
    std::vector<std::string> keywords;
    std::string keyword_input;
    // Service toggles: on at start exactly for the services with a key.
    PerSource<bool> use_source;
    // Type and orientation choices; start at the first choice on every launch.
    unsigned image_type_index = 0;
    unsigned orientation_index = 0;
    // The resolution fields, any text while typing; read as numbers when a run starts.
    std::string min_width_text;
    std::string min_height_text;
};

// The form as the page starts it from the loaded settings: the service toggles on for the
// services with a key, the resolution texts from the stored numbers.
DownloadForm download_form_from(const Config& config);

// A resolution field read as an unsigned 32-bit decimal: an optional leading "+" and digits
// only. Anything else (empty, blanks, a minus sign, letters, a number above 4294967295) is 0.
std::uint32_t parse_resolution(std::string_view text);

// Writes the form's panel fields into the settings: the two resolutions, the type and
// orientation. The texts themselves stay as typed.
void write_panel_settings(const DownloadForm& form, Settings& settings);

}  // namespace glintridge
