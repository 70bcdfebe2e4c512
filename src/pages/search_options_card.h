#pragma once

#include <cstdint>
#include <string_view>

#include "store/config.h"
#include "pages/download_form.h"

namespace glintridge {

inline constexpr unsigned kImageTypeCount = 4;
inline constexpr unsigned kOrientationCount = 3;

// Saved `image_type` and `orientation` of a choice index ("photo" for index 0, ...); an index
// out of range gives the first choice.
std::string_view image_type_value(unsigned index);
std::string_view orientation_value(unsigned index);
// The chip labels.
std::string_view image_type_label(unsigned index);
std::string_view orientation_label(unsigned index);

inline constexpr std::uint32_t kMinPerKeyword = 10;
inline constexpr std::uint32_t kMaxPerKeyword = 1000;
// The per-keyword maximum pulled into 10..1000.
std::uint32_t clamp_per_keyword(std::uint32_t value);

// One choice button; a click makes `index` the current choice. `label` may carry an id after
// "##". Returns true when clicked.
bool choice_chip(unsigned& current, unsigned index, std::string_view label);

// Card 3 of the download page: type and orientation chips, resolution fields, the maximum per
// keyword, the translation and sub-folder check boxes.
void draw_search_options_card(DownloadForm& form, Settings& settings);

}  // namespace glintridge
