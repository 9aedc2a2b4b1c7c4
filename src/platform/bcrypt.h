// bcrypt through libxcrypt. Accepts $2a$, $2b$ and $2y$ hashes.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace korvant {

// True exactly when password matches hash; an empty or malformed hash never
// matches. The comparison is constant-time.
bool BcryptVerify(std::string_view password, std::string_view hash);

// A new $2b$ hash of password at the given cost (4..31), salted from the
// cryptographic random source.
Result<std::string> BcryptHash(std::string_view password, int cost);

}  // namespace korvant
