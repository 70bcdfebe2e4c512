/*
 * Finds a search word's counterpart in the other language with two linear scans over one fixed
 * table. The match is exact, so another case, a surrounding space or a longer phrase finds
 * nothing.
 */
#include "api/translate.h"

namespace glintridge {

// The views point at string literals, so words handed out by alternate_query stay valid for the
// whole run. An entry missing from the 51 would become an empty pair, which an empty keyword would
// match.
const std::array<TranslationPair, 51> kTranslationTable = {{
    {"고양이", "cat"},        {"강아지", "puppy"},  {"개", "dog"},
    {"꽃", "flower"},         {"바다", "ocean"},    {"산", "mountain"},
    {"하늘", "sky"},          {"숲", "forest"},     {"나무", "tree"},
    {"음식", "food"},         {"자동차", "car"},    {"건물", "building"},
    {"사람", "people"},       {"여행", "travel"},   {"풍경", "landscape"},
    {"도시", "city"},         {"동물", "animal"},   {"새", "bird"},
    {"물", "water"},          {"불", "fire"},       {"눈", "snow"},
    {"비", "rain"},           {"해변", "beach"},    {"일몰", "sunset"},
    {"일출", "sunrise"},      {"별", "star"},       {"달", "moon"},
    {"태양", "sun"},          {"구름", "cloud"},    {"호수", "lake"},
    {"강", "river"},          {"다리", "bridge"},   {"길", "road"},
    {"정원", "garden"},       {"공원", "park"},     {"카페", "cafe"},
    {"커피", "coffee"},       {"차", "tea"},        {"과일", "fruit"},
    {"채소", "vegetable"},    {"빵", "bread"},      {"케이크", "cake"},
    {"아이", "child"},        {"가족", "family"},   {"결혼", "wedding"},
    {"인테리어", "interior"}, {"욕실", "bathroom"}, {"주방", "kitchen"},
    {"거실", "living room"},  {"침실", "bedroom"},  {"사무실", "office"},
}};

std::optional<std::string_view> alternate_query(std::string_view keyword) {
    for (const auto& pair : kTranslationTable) {
        if (pair.korean == keyword) {
            return pair.english;
        }
    }
    // Reached when no Korean word matched: "cat" passes the first loop and gives "고양이" here.
    for (const auto& pair : kTranslationTable) {
        if (pair.english == keyword) {
            return pair.korean;
        }
    }
    return std::nullopt;
}

}  // namespace glintridge
