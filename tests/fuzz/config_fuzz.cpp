// config.json as a user or a broken disk might leave it. Whatever the reader accepts must save
// and load back to the same settings, and the second save must give the first one's bytes.
#include "store/config.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto config = glintridge::config_from_json(text);
    if (!config) {
        return 0;
    }
    const auto saved = glintridge::config_to_json(*config);
    if (!saved) {
        std::abort();  // read as UTF-8 text, so it must be writable
    }
    const auto loaded = glintridge::config_from_json(*saved);
    if (!loaded || !(*loaded == *config) || glintridge::config_to_json(*loaded) != saved) {
        std::abort();
    }
    return 0;
}
