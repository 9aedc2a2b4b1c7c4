#include "platform/bcrypt.h"

#include <gtest/gtest.h>

#include <string>

namespace korvant {
namespace {

// Made with Python's bcrypt: hashpw(b"correct horse", gensalt(rounds=4)).
constexpr const char* kHash2b = "$2b$04$Lt/BST5DMMbUC3TCxPQDmubXjrt04NaSPsImc5QRpcxx62Qh1m2Aq";
// The $2a$ and $2y$ spellings of the same hash (identical for ASCII passwords).
constexpr const char* kHash2a = "$2a$04$Lt/BST5DMMbUC3TCxPQDmubXjrt04NaSPsImc5QRpcxx62Qh1m2Aq";
constexpr const char* kHash2y = "$2y$04$Lt/BST5DMMbUC3TCxPQDmubXjrt04NaSPsImc5QRpcxx62Qh1m2Aq";
// The crypt_blowfish / OpenBSD test vector for "U*U".
constexpr const char* kOpenwall = "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW";

TEST(BcryptVerifyTest, KnownHashesMatchTheirPassword) {
  EXPECT_TRUE(BcryptVerify("correct horse", kHash2b));
  EXPECT_TRUE(BcryptVerify("correct horse", kHash2a));
  EXPECT_TRUE(BcryptVerify("correct horse", kHash2y));
  EXPECT_TRUE(BcryptVerify("U*U", kOpenwall));
}

TEST(BcryptVerifyTest, WrongPasswordsDoNotMatch) {
  for (const char* wrong : {"", "correct hors", "correct horse ", "Correct horse", "U*U"}) {
    EXPECT_FALSE(BcryptVerify(wrong, kHash2b)) << wrong;
  }
  EXPECT_FALSE(BcryptVerify(std::string("correct horse\0x", 15), kHash2b));
}

TEST(BcryptVerifyTest, EmptyOrMalformedHashesNeverMatch) {
  std::string h = kHash2b;
  const std::string bad_hashes[] = {
      "",
      "*0",
      "$2b$",
      h.substr(0, 59),                  // one character short
      h + "x",                          // one character long
      "$2x$" + h.substr(4),             // scheme not accepted
      "$2b$99$" + h.substr(7),          // cost out of range
      "$2b$04$" + std::string(53, '!'), // not bcrypt's base64
      "$1$abc$",                        // other crypt schemes never match
      "$6$saltsalt$" + std::string(86, 'a'),
      h.substr(0, 29) + "x",            // only the salt and one hash character
  };
  for (const auto& bad : bad_hashes) {
    EXPECT_FALSE(BcryptVerify("correct horse", bad)) << bad;
    EXPECT_FALSE(BcryptVerify("", bad)) << bad;
  }
}

TEST(BcryptHashTest, RoundTripAtLowCost) {
  auto h1 = BcryptHash("pässword 1", 4);
  ASSERT_TRUE(h1.ok()) << h1.error().message();
  EXPECT_EQ(h1->size(), 60u);
  EXPECT_EQ(h1->substr(0, 7), "$2b$04$");
  EXPECT_TRUE(BcryptVerify("pässword 1", *h1));
  EXPECT_FALSE(BcryptVerify("pässword 2", *h1));

  // Fresh salt every time.
  auto h2 = BcryptHash("pässword 1", 4);
  ASSERT_TRUE(h2.ok());
  EXPECT_NE(*h1, *h2);
  EXPECT_TRUE(BcryptVerify("pässword 1", *h2));
}

TEST(BcryptHashTest, RefusesBadCostAndPasswordsBcryptWouldTruncate) {
  EXPECT_FALSE(BcryptHash("pw", 3).ok());
  EXPECT_FALSE(BcryptHash("pw", 32).ok());
  EXPECT_FALSE(BcryptHash(std::string(73, 'a'), 4).ok());
  EXPECT_TRUE(BcryptHash(std::string(72, 'a'), 4).ok());
  EXPECT_FALSE(BcryptHash(std::string("a\0b", 3), 4).ok());
}

}  // namespace
}  // namespace korvant
