// Saves history.json and config.json in the given folder over and over, switching between the
// two states of saved_states.h, until it is killed. Prints "ready" once both states are built.
// Exits with 3 as soon as a save fails.
//
//   save_loop <folder> <images>
#include "saved_states.h"

#include "support/files.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    using namespace glintridge;
    if (argc != 3) {
        std::fprintf(stderr, "usage: save_loop <folder> <images>\n");
        return 2;
    }
    const auto folder = path_from_utf8(argv[1]);
    const auto images = static_cast<std::size_t>(std::strtoull(argv[2], nullptr, 10));
    DownloadHistory histories[] = {probes::history_state(0, images),
                                         probes::history_state(1, images)};
    const Config configs[] = {probes::config_state(0), probes::config_state(1)};
    std::printf("ready\n");
    std::fflush(stdout);
    for (unsigned round = 0;; ++round) {
        const int which = static_cast<int>(round % 2);
        // Written whole each time: a save would merge the two states into one.
        if (!histories[which].overwrite(folder / "history.json")) {
            return 3;
        }
        save_config(configs[which], folder / "config.json");
    }
}
