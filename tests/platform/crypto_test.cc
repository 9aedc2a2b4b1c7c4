/*
 * Checks the hashing, hex and base64 helpers against published vectors, and the random source by
 * what it writes. The raw Sha256 digest must hold the same bytes as the Sha256Hex text.
 * Base64Decode must invert Base64Encode for any bytes, and must refuse anything but standard,
 * padded text.
 */
#include "platform/crypto.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>

namespace korvant {
namespace {

// FIPS 180-2 appendix B known answers.
TEST(Sha256Test, KnownAnswers) {
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // The raw digest's first and last bytes, 0xba and 0xad, are the first and last hex pairs of the
  // "abc" answer above.
  Sha256Digest d = Sha256("abc");
  EXPECT_EQ(d[0], 0xba);
  EXPECT_EQ(d[31], 0xad);
}

TEST(HexTest, LowerCaseTwoDigitsPerByte) {
  EXPECT_EQ(HexEncode(""), "");
  EXPECT_EQ(HexEncode(std::string("\x00\x0f\xa0\xff", 4)), "000fa0ff");
}

// RFC 4648 section 10 test vectors.
TEST(Base64Test, Rfc4648Vectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(Base64Encode(plain), encoded) << plain;
    // None of these inputs yield a 62 or 63 digit, so the URL alphabet gives the same text as the
    // standard one, = padding included.
    EXPECT_EQ(Base64UrlEncode(plain), encoded) << plain;
    auto decoded = Base64Decode(encoded);
    ASSERT_TRUE(decoded.ok()) << encoded;
    EXPECT_EQ(*decoded, plain);
  }
}

TEST(Base64Test, AlphabetsDifferOnlyInTheLastTwoDigits) {
  // 0xfb 0xff 0xbf splits into the 6-bit groups 111110 111111 111110 111111, that is 62, 63, 62,
  // 63, the only two digits where the alphabets differ.
  const std::string bytes("\xfb\xff\xbf", 3);
  EXPECT_EQ(Base64Encode(bytes), "+/+/");
  EXPECT_EQ(Base64UrlEncode(bytes), "-_-_");
  // The decoder reads the standard alphabet; the URL digits - and _ are rejected below.
  auto decoded = Base64Decode("+/+/");
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(*decoded, bytes);
}

TEST(Base64Test, DecodeRoundTripsEveryByte) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // Lengths 0 to 3 cover each remainder modulo 3 (no padding, two = and one =), and 256 covers
  // every byte value.
  for (std::size_t len : {0u, 1u, 2u, 3u, 255u, 256u}) {
    std::string part = all.substr(0, len);
    auto decoded = Base64Decode(Base64Encode(part));
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(*decoded, part);
  }
}

TEST(Base64Test, DecodeRejectsMalformedInput) {
  // Missing padding, excess padding, data after padding, a stray character, URL-alphabet digits,
  // inner space and a trailing newline must all fail.
  for (const char* bad : {"Zg", "Zg=", "Z===", "Zg==Zg==", "Zm9v!", "Zm9-", "Zm9_", "Zm 9v",
                          "Zm9v\n", "=Zm9"}) {
    EXPECT_FALSE(Base64Decode(bad).ok()) << bad;
  }
}

TEST(RandomBytesTest, FillsTheBuffer) {
  // Two 32-byte draws colliding, or a draw staying all zero, would mean the
  // buffer was not filled from the random source.
  const std::array<std::uint8_t, 32> zero{};
  std::set<std::array<std::uint8_t, 32>> seen;
  for (int i = 0; i < 4; ++i) {
    std::array<std::uint8_t, 32> buf{};
    ASSERT_TRUE(RandomBytes(buf.data(), buf.size()).ok());
    EXPECT_NE(buf, zero);
    seen.insert(buf);
  }
  EXPECT_EQ(seen.size(), 4u);
  // A zero-length request with a null buffer succeeds.
  EXPECT_TRUE(RandomBytes(nullptr, 0).ok());
}

}  // namespace
}  // namespace korvant
