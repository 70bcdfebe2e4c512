#pragma once

#include <array>
#include <string_view>

namespace glintridge {

// What the settings and help pages tell about each image service, in the order both pages
// list them.
struct ServiceGuide {
    std::string_view id;        // the service identifier, also the key of its colour
    std::string_view name;      // display name
    std::string_view domain;    // the site as a user would type it
    std::string_view api_path;  // the page about the API on that site, as the guides name it
    std::string_view key_page;  // where a key is made; the pages' buttons open it
};

inline constexpr std::size_t kServiceCount = 3;

// Pixabay, Pexels, Unsplash.
const std::array<ServiceGuide, kServiceCount>& service_guides();

}  // namespace glintridge
