// history.json as a crash, a hand edit or another version might leave it. The file read piece
// by piece must give what the whole text gives; whatever the reader accepts must save and load
// back to the same history, and the second save must give the first one's bytes.
#include "store/history.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto history = glintridge::history_from_json(text);
    std::istringstream stream{std::string(text)};
    const auto streamed =
        glintridge::history_from_stream(stream, glintridge::DownloadHistory::Parts::Whole, 7);
    if (streamed.has_value() != history.has_value() || (history && !(*streamed == *history))) {
        std::abort();
    }
    if (!history) {
        return 0;
    }
    const std::string saved = glintridge::history_to_json(*history);
    const auto loaded = glintridge::history_from_json(saved);
    if (!loaded || !(*loaded == *history) || glintridge::history_to_json(*loaded) != saved) {
        std::abort();
    }
    return 0;
}
