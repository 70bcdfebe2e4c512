// Writes the program file's icon, drawn by the same rule as the window icon, as one .ico with
// an image per size: uncompressed 32-bit images up to 48 px, PNG above (as Windows' own icons
// do). make_ico <file.ico> <size>...
#include <stb_image_write.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/icon.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Low byte first, whatever the host's byte order: 0x1234 is written as 34 12. Bits above the
// lowest 16 are dropped.
void put16(Bytes& out, unsigned v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}
void put32(Bytes& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// A bottom-up BGRA image with its (all clear) AND mask, as an icon stores a bitmap.
Bytes bitmap_image(int size, const std::vector<std::uint8_t>& rgba) {
    Bytes out;
    put32(out, 40);                                  // BITMAPINFOHEADER
    put32(out, static_cast<std::uint32_t>(size));
    // The height counts both bitmaps, so a 16 px icon states 32 here.
    put32(out, static_cast<std::uint32_t>(size * 2));  // the colours and the mask
    put16(out, 1);
    put16(out, 32);
    // The remaining header fields; zero compression means plain pixels, and zero colour counts
    // mean no palette.
    for (int i = 0; i < 6; ++i) {
        put32(out, 0);
    }
    // Rows go out last to first, while `rgba` starts at the top with four bytes per pixel. Colour
    // rows are always a multiple of 4 bytes and need no padding.
    for (int y = size - 1; y >= 0; --y) {
        for (int x = 0; x < size; ++x) {
            const std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * size + x) * 4];
            out.insert(out.end(), {p[2], p[1], p[0], p[3]});
        }
    }
    // One bit per pixel, each row rounded up to 4 bytes: 4 bytes for 16 px, 8 for 48 px.
    const int mask_row = ((size + 31) / 32) * 4;
    out.insert(out.end(), static_cast<std::size_t>(mask_row) * size, 0);
    return out;
}

// The encoder hands its output to the callback, which appends it to `out`. A failed encoding
// leaves `out` empty, which main checks for.
Bytes png_image(int size, const std::vector<std::uint8_t>& rgba) {
    Bytes out;
    stbi_write_png_to_func(
        [](void* context, void* data, int length) {
            auto* bytes = static_cast<Bytes*>(context);
            const auto* begin = static_cast<const std::uint8_t*>(data);
            bytes->insert(bytes->end(), begin, begin + length);
        },
        &out, size, size, 4, rgba.data(), size * 4);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <file.ico> <size>...\n", argv[0]);
        return 2;
    }
    std::vector<int> sizes;
    std::vector<Bytes> images;
    for (int i = 2; i < argc; ++i) {
        // Text that isn't a number gives 0 and is refused with the other bad sizes. 256 is the
        // largest size a directory entry can express.
        const int size = std::atoi(argv[i]);
        if (size <= 0 || size > 256) {
            std::fprintf(stderr, "bad size: %s\n", argv[i]);
            return 2;
        }
        const auto rgba = glintridge::draw_icon(size);
        sizes.push_back(size);
        images.push_back(size > 48 ? png_image(size, rgba) : bitmap_image(size, rgba));
        if (images.back().empty()) {
            std::fprintf(stderr, "cannot encode the %d px image\n", size);
            return 1;
        }
    }
    Bytes file;
    put16(file, 0);  // ICONDIR
    put16(file, 1);
    put16(file, static_cast<unsigned>(images.size()));
    // Image data starts after the 6-byte header and a 16-byte entry per image: at 70 for four
    // images. If the first is a 16 px bitmap of 40 + 1024 + 64 = 1128 bytes, the second starts at
    // 1198.
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        const int size = sizes[i];
        file.push_back(static_cast<std::uint8_t>(size == 256 ? 0 : size));  // 0 means 256
        file.push_back(static_cast<std::uint8_t>(size == 256 ? 0 : size));
        file.push_back(0);
        file.push_back(0);
        put16(file, 1);
        put16(file, 32);
        put32(file, static_cast<std::uint32_t>(images[i].size()));
        put32(file, offset);
        offset += static_cast<std::uint32_t>(images[i].size());
    }
    // Must keep the order of the directory entries, since their offsets were summed in that order.
    for (const Bytes& image : images) {
        file.insert(file.end(), image.begin(), image.end());
    }
    // Opened only once every image is encoded, so a bad size or failed encoding leaves an existing
    // file untouched.
    std::ofstream out(argv[1], std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
