// SHA-256, the cryptographic random source and base64 (OpenSSL libcrypto).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace korvant {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest Sha256(std::string_view data);
std::string Sha256Hex(std::string_view data);  // lower-case hex, 64 characters

// Fills out with n cryptographically random bytes.
Status RandomBytes(std::uint8_t* out, std::size_t n);

// Standard alphabet with padding.
std::string Base64Encode(std::string_view data);
// URL-safe alphabet ("-" and "_") with padding.
std::string Base64UrlEncode(std::string_view data);
// Standard alphabet with padding; fails on malformed input.
Result<std::string> Base64Decode(std::string_view text);

std::string HexEncode(std::string_view data);  // lower-case

}  // namespace korvant
