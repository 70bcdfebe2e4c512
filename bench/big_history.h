#pragma once

// A history of a few years of heavy use for the benchmarks: `count` image ids in the three
// services' shapes, as many digests, and 2,000 records.

#include <cstdint>
#include <random>
#include <string>

#include "store/history.h"

inline glintridge::DownloadHistory make_big_history(std::size_t count) {
    std::mt19937_64 random(42);
    static constexpr char kHex[] = "0123456789abcdef";
    static constexpr char kIdChars[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    glintridge::DownloadHistory h;
    for (std::size_t i = 0; i < count; ++i) {
        // Distinct ids in the three services' shapes: numbers, and 11-character texts.
        switch (i % 3) {
            case 0:
                h.image_ids.insert("pixabay:" + std::to_string(1000000 + i * 7));
                break;
            case 1:
                h.image_ids.insert("pexels:" + std::to_string(100000 + i * 3));
                break;
            default: {
                std::string id = "unsplash:";
                // An odd multiplier is a bijection, and 11 six-bit groups hold all 64 bits.
                std::uint64_t v = (i + 1) * 0x9E3779B97F4A7C15ULL;
                for (int k = 0; k < 11; ++k, v >>= 6) {
                    id += kIdChars[v % 64];
                }
                h.image_ids.insert(std::move(id));
            }
        }
        std::string digest(64, '0');
        for (char& c : digest) {
            c = kHex[random() % 16];
        }
        h.file_hashes.insert(std::move(digest));
    }
    for (int i = 0; i < 2000; ++i) {
        h.add_record({"키워드 " + std::to_string(i), "2025-03-01 14:07", 500, 0, "전체",
                      "C:\\Users\\me\\Pictures\\GlintRidge"});
    }
    h.total_downloaded = count;
    return h;
}
