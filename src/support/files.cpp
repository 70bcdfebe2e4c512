#include "support/files.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <system_error>

namespace glintridge {

namespace fs = std::filesystem;

fs::path path_from_utf8(std::string_view text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

std::string path_to_utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

AtomicFileWriter::AtomicFileWriter(const fs::path& path) : path_(path), temp_(path) {
    // A per-process counter keeps two writers in one process (window and worker) apart.
    static std::atomic<unsigned> counter{0};
    temp_ += ".tmp" + std::to_string(counter.fetch_add(1));
    out_.open(temp_, std::ios::binary | std::ios::trunc);
    open_ = static_cast<bool>(out_);
}

AtomicFileWriter::~AtomicFileWriter() {
    abandon();
}

void AtomicFileWriter::abandon() {
    if (open_) {
        out_.close();
        std::error_code ignored;
        fs::remove(temp_, ignored);
        open_ = false;
    }
}

bool AtomicFileWriter::write(std::string_view bytes) {
    if (!open_) {
        return false;
    }
    out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out_) {
        abandon();
        return false;
    }
    return true;
}

bool AtomicFileWriter::commit() {
    if (!open_) {
        return false;
    }
    out_.close();
    if (!out_) {
        abandon();
        return false;
    }
    std::error_code ec;
    fs::rename(temp_, path_, ec);
    if (ec) {
        abandon();
        return false;
    }
    open_ = false;
    return true;
}

bool write_file_atomic(const fs::path& path, std::string_view bytes) {
    AtomicFileWriter file(path);
    return file.write(bytes) && file.commit();
}

std::optional<std::string> read_whole_file(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        return std::nullopt;
    }
    // One sized read: a font file runs to several megabytes, and a character-wise copy of it
    // costs a hundred times as much.
    const std::streamoff size = in.tellg();
    if (size < 0 || !in.seekg(0)) {
        return std::nullopt;
    }
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.read(bytes.data(), size);
    if (in.gcount() != size) {
        return std::nullopt;
    }
    return bytes;
}

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = 0;
        std::uint32_t cp = 0;
        if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > n) {
            return false;
        }
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
            (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
            return false;
        }
        i += len;
    }
    return true;
}

}  // namespace glintridge
