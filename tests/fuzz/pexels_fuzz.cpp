// A Pexels search answer as a broken or hostile server might send it. The parser either gives a
// page or throws an exception the client turns into its message; nothing else may happen.
#include "api/pexels.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const glintridge::SearchPage page = glintridge::parse_pexels_page(text);
        for (const auto& hit : page.hits) {
            if (hit.source != glintridge::ApiSource::Pexels) {
                std::abort();
            }
        }
    } catch (const std::exception&) {
        // The client's "파싱 실패" message.
    }
    return 0;
}
