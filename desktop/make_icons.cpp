// Writes the program's icon as PNG images for the desktop, one per size, drawn by the same rule
// as the window icon:  make_icons <folder> <size>...  ->  <folder>/glintridge-<size>.png
#include <stb_image_write.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/icon.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <folder> <size>...\n", argv[0]);
        return 2;
    }
    for (int i = 2; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        if (size <= 0) {
            std::fprintf(stderr, "bad size: %s\n", argv[i]);
            return 2;
        }
        const auto pixels = glintridge::draw_icon(size);
        const std::string path = std::string(argv[1]) + "/glintridge-" + argv[i] + ".png";
        if (!stbi_write_png(path.c_str(), size, size, 4, pixels.data(), size * 4)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
