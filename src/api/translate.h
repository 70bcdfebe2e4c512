#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace glintridge {

struct TranslationPair {
    std::string_view korean;
    std::string_view english;
};

// The built-in dictionary: 51 Korean and English word pairs.
extern const std::array<TranslationPair, 51> kTranslationTable;

// The other-language word of the pair the keyword equals exactly (Korean words are tried
// first, then English ones), or nothing.
std::optional<std::string_view> alternate_query(std::string_view keyword);

}  // namespace glintridge
