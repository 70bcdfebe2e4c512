#pragma once

#include <string>
#include <string_view>

namespace glintridge {

// SHA-256 of `bytes` as 64 lower-case hexadecimal digits (the system's BCrypt on Windows,
// OpenSSL elsewhere).
std::string sha256_hex(std::string_view bytes);

}  // namespace glintridge
