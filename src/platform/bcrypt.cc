// bcrypt over libxcrypt. Invariants:
//   1. Only $2a$, $2b$ and $2y$ hashes are ever checked; other crypt schemes
//      (DES, MD5, SHA-crypt) never match, so a weak hash cannot slip in.
//   2. Copies of the password (our NUL-terminated copy and libxcrypt's work
//      area) are wiped before they are freed.
//   3. Nothing here logs: a password or hash must never reach the log.
#include "platform/bcrypt.h"

#include <crypt.h>
#include <openssl/crypto.h>

#include <memory>
#include <string>

#include "platform/crypto.h"

namespace korvant {
namespace {

// bcrypt reads at most 72 bytes of a password; the rest would be ignored.
constexpr std::size_t kMaxPasswordBytes = 72;
// crypt_gensalt_rn takes 16 random bytes for a bcrypt salt.
constexpr std::size_t kSaltBytes = 16;
constexpr int kMinCost = 4;
constexpr int kMaxCost = 31;

// libxcrypt's work area is about 32 KiB: too large for a worker stack.
struct CryptWork {
  crypt_data data{};
  ~CryptWork() { OPENSSL_cleanse(&data, sizeof data); }
};

// A NUL-terminated copy of a secret, wiped on destruction.
class SecretCopy {
 public:
  explicit SecretCopy(std::string_view text) : text_(text) {}
  ~SecretCopy() { OPENSSL_cleanse(text_.data(), text_.size()); }
  SecretCopy(const SecretCopy&) = delete;
  SecretCopy& operator=(const SecretCopy&) = delete;
  const char* c_str() const { return text_.c_str(); }

 private:
  std::string text_;
};

bool isBcryptPrefix(std::string_view hash) {
  return hash.size() >= 4 && hash[0] == '$' && hash[1] == '2' &&
         (hash[2] == 'a' || hash[2] == 'b' || hash[2] == 'y') && hash[3] == '$';
}

}  // namespace

bool BcryptVerify(std::string_view password, std::string_view hash) {
  if (!isBcryptPrefix(hash)) return false;
  // C strings end at the first NUL: "ab\0cd" must not pass as "ab".
  if (password.find('\0') != std::string_view::npos) return false;
  if (hash.find('\0') != std::string_view::npos) return false;

  auto work = std::make_unique<CryptWork>();
  SecretCopy phrase(password);
  std::string setting(hash);
  const char* out = crypt_rn(phrase.c_str(), setting.c_str(), &work->data, sizeof work->data);
  if (out == nullptr || out[0] == '*') return false;
  std::string_view computed(out);
  if (computed.size() != hash.size()) return false;
  return CRYPTO_memcmp(computed.data(), hash.data(), hash.size()) == 0;
}

Result<std::string> BcryptHash(std::string_view password, int cost) {
  if (cost < kMinCost || cost > kMaxCost) {
    return Error("bcrypt cost " + std::to_string(cost) + " outside " + std::to_string(kMinCost) +
                 ".." + std::to_string(kMaxCost));
  }
  if (password.find('\0') != std::string_view::npos) {
    return Error("password contains a NUL byte");
  }
  if (password.size() > kMaxPasswordBytes) {
    return Error("password longer than 72 bytes");
  }

  unsigned char salt_bytes[kSaltBytes];
  if (Status st = RandomBytes(salt_bytes, sizeof salt_bytes); !st.ok()) {
    return Error::Wrap("bcrypt salt", st.error());
  }
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  const char* salt = crypt_gensalt_rn("$2b$", static_cast<unsigned long>(cost),
                                      reinterpret_cast<const char*>(salt_bytes), sizeof salt_bytes,
                                      setting, sizeof setting);
  OPENSSL_cleanse(salt_bytes, sizeof salt_bytes);
  if (salt == nullptr || salt[0] == '*') return Error("bcrypt salt generation failed");

  auto work = std::make_unique<CryptWork>();
  SecretCopy phrase(password);
  const char* out = crypt_rn(phrase.c_str(), setting, &work->data, sizeof work->data);
  if (out == nullptr || out[0] == '*') return Error("bcrypt hashing failed");
  return std::string(out);
}

}  // namespace korvant
