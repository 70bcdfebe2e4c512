/*
 * Hashes a byte range held in memory with the platform's crypto library and spells the result as
 * hex text. Exactly one of the two sha256 versions is compiled; both fill a 32-byte array and
 * report success, so the code that formats the digest is shared. A failure at any step comes out
 * as an empty string, which no real digest can be.
 */
#include "support/digest.h"

#include <algorithm>
#include <array>
#include <cstdint>

#ifdef _WIN32
#include <windows.h>

#include <bcrypt.h>
#else
#include <openssl/evp.h>
#endif

namespace glintridge {

namespace {

using Digest = std::array<unsigned char, 32>;

std::string hex_of(const Digest& digest) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(digest.size() * 2);
    for (const unsigned char byte : digest) {
        // High half first: 0xA7 gives index 10, then 7, so "a7".
        out += kHex[byte >> 4];
        out += kHex[byte & 0xF];
    }
    return out;
}

#ifdef _WIN32
// The algorithm provider is opened once and shared; a hash object of its own per call keeps
// concurrent callers apart.
BCRYPT_ALG_HANDLE sha256_provider() {
    // Concurrent first calls still run this once. A failed open is kept as null, so later calls
    // fail too.
    static const BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE handle = nullptr;
        if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
            return BCRYPT_ALG_HANDLE{nullptr};
        }
        return handle;
    }();
    return provider;
}

bool sha256(std::string_view bytes, Digest& digest) {
    const BCRYPT_ALG_HANDLE provider = sha256_provider();
    if (provider == nullptr) {
        return false;
    }
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (!BCRYPT_SUCCESS(BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0))) {
        return false;
    }
    bool ok = true;
    // BCryptHashData takes at most 4 GiB - 1 per call.
    constexpr std::size_t kStep = std::size_t{1} << 30;
    // 2.5 GiB goes in as 1, 1 and 0.5 GiB; empty input skips the loop and still gets its digest.
    for (std::size_t at = 0; ok && at < bytes.size(); at += kStep) {
        const std::size_t n = std::min(kStep, bytes.size() - at);
        auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data() + at));
        ok = BCRYPT_SUCCESS(BCryptHashData(hash, data, static_cast<ULONG>(n), 0));
    }
    // Skipped after a failed step, while the hash object is destroyed either way.
    ok = ok && BCRYPT_SUCCESS(BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
    BCryptDestroyHash(hash);
    return ok;
}
#else
bool sha256(std::string_view bytes, Digest& digest) {
    unsigned int length = 0;
    return EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) ==
               1 &&
           length == digest.size();
}
#endif

}  // namespace

std::string sha256_hex(std::string_view bytes) {
    Digest digest{};
    if (!sha256(bytes, digest)) {
        return {};
    }
    return hex_of(digest);
}

}  // namespace glintridge
