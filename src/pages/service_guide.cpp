#include "pages/service_guide.h"

namespace glintridge {

const std::array<ServiceGuide, kServiceCount>& service_guides() {
    static constexpr std::array<ServiceGuide, kServiceCount> kGuides{{
        {"pixabay", "Pixabay", "pixabay.com", "/api/docs", "https://pixabay.com/api/docs/"},
        {"pexels", "Pexels", "pexels.com", "/api/new", "https://www.pexels.com/api/new/"},
        {"unsplash", "Unsplash", "unsplash.com", "/developers",
         "https://unsplash.com/oauth/applications"},
    }};
    return kGuides;
}

}  // namespace glintridge
