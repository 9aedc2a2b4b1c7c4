// SHA-256 and the random source come from OpenSSL's libcrypto; base64 and
// hex are small enough to write out here, which keeps the decoder strict.
#include "platform/crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>

namespace korvant {
namespace {

// A 6-bit value from 0 to 63 indexes this table. The URL table differs from it only in its last
// two characters.
constexpr char kStdAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Each full 3-byte group becomes four characters. One or two leftover bytes are padded with "=" so
// the length stays a multiple of 4. For example, "M" (0x4D) gives v = 0x4D0000 and indices 19 and
// 16, which make "TQ==".
std::string base64With(std::string_view data, const char* alphabet) {
  std::string out;
  // Reserves ceil(n/3)*4 characters, so 4 input bytes reserve 8.
  out.reserve((data.size() + 2) / 3 * 4);
  // Going through unsigned char first stops bytes of 0x80 and above from sign-extending into the
  // high bits of v.
  auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(data[i])); };
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    std::uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  std::size_t rest = data.size() - i;
  if (rest == 1) {
    std::uint32_t v = byte(i) << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    std::uint32_t v = byte(i) << 16 | byte(i + 1) << 8;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// Reverses kStdAlphabet. '-', '_', '=' and every other character give -1, so the decoder rejects
// URL-safe text.
int stdDigit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

Sha256Digest Sha256(std::string_view data) {
  Sha256Digest digest{};
  unsigned int len = 0;
  // EVP_Digest only fails on allocation failure, which the process cannot
  // survive anyway.
  if (EVP_Digest(data.data(), data.size(), digest.data(), &len, EVP_sha256(), nullptr) != 1 ||
      len != digest.size()) {
    std::abort();
  }
  return digest;
}

std::string Sha256Hex(std::string_view data) {
  Sha256Digest digest = Sha256(data);
  // The digest bytes are viewed as chars so that HexEncode can produce the 64-character lower-case
  // form.
  return HexEncode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

Status RandomBytes(std::uint8_t* out, std::size_t n) {
  while (n > 0) {
    // RAND_bytes takes an int length, so requests larger than INT_MAX are filled in chunks. If a
    // later chunk fails, the bytes already written stay in out.
    int chunk = static_cast<int>(std::min<std::size_t>(n, INT_MAX));
    if (RAND_bytes(out, chunk) != 1) return Error("random source failed");
    out += chunk;
    n -= static_cast<std::size_t>(chunk);
  }
  return Status::Ok();
}

std::string Base64Encode(std::string_view data) { return base64With(data, kStdAlphabet); }

std::string Base64UrlEncode(std::string_view data) { return base64With(data, kUrlAlphabet); }

Result<std::string> Base64Decode(std::string_view text) {
  // Only padded input is accepted, so "TQ" fails here even though "TQ==" decodes. Empty text
  // passes and decodes to an empty string.
  if (text.size() % 4 != 0) return Error("illegal base64 data: length is not a multiple of 4");
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int pad = 0;
    // Padding is recognised only in the final quartet. An '=' anywhere else reaches stdDigit and
    // fails.
    if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      int d = 0;
      // Padded positions add zero bits. For "TQ==", v = 19<<18 | 16<<12, and only the top byte
      // 0x4D is kept.
      if (k < 4 - static_cast<std::size_t>(pad)) {
        d = stdDigit(text[i + k]);
        if (d < 0) {
          return Error("illegal base64 data at input byte " + std::to_string(i + k));
        }
      }
      v = v << 6 | static_cast<std::uint32_t>(d);
    }
    // Each quartet yields three bytes, minus one for each "=" of padding.
    out += static_cast<char>((v >> 16) & 0xFF);
    if (pad < 2) out += static_cast<char>((v >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(v & 0xFF);
  }
  return out;
}

// Each byte becomes two lower-case hex digits, high nibble first, so 0xA5 gives "a5".
std::string HexEncode(std::string_view data) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (char ch : data) {
    auto c = static_cast<unsigned char>(ch);
    out += kDigits[c >> 4];
    out += kDigits[c & 0xF];
  }
  return out;
}

}  // namespace korvant
