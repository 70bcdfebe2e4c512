#pragma once

#include <array>
#include <cstddef>

namespace glintridge {

// The three search services, in the order they are searched, listed and toggled.
enum class ApiSource { Pixabay, Pexels, Unsplash };

inline constexpr std::array<ApiSource, 3> kAllSources = {ApiSource::Pixabay, ApiSource::Pexels,
                                                         ApiSource::Unsplash};

// One value for each service, indexed by the service: its key, its endpoint, whether a run
// searches it, what a run counted for it. Brace-initialised in the order of kAllSources.
template <typename T>
struct PerSource {
    std::array<T, kAllSources.size()> values{};

    T& operator[](ApiSource source) { return values[static_cast<std::size_t>(source)]; }
    const T& operator[](ApiSource source) const {
        return values[static_cast<std::size_t>(source)];
    }

    bool operator==(const PerSource&) const = default;
};

}  // namespace glintridge
