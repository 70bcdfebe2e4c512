#pragma once

#include <string_view>

#include "api/source.h"

namespace glintridge {

// What the settings and help pages tell about each image service; both list the services in
// their own order. The service's identifier, name and colour come from the service itself.
struct ServiceGuide {
    std::string_view domain;    // the site as a user would type it
    std::string_view api_path;  // the page about the API on that site, as the guides name it
    std::string_view key_page;  // where a key is made; the pages' buttons open it
    // The settings page's card: the subtitle, and the registration steps after the first two.
    std::string_view subtitle;
    std::string_view step3;
    std::string_view step4;  // empty: the steps end at 3
    // The help page's key guide: the words after the domain's first mention, and the rest after
    // its second.
    std::string_view after_domain;
    std::string_view after_second_domain;
};

const ServiceGuide& service_guide(ApiSource source);

}  // namespace glintridge
