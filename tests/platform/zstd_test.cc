#include "platform/zstd.h"

#include <gtest/gtest.h>

#include <string>

namespace korvant {
namespace {

// A compressible text bigger than the decoder's output chunk (~128 KiB), so
// the loops over output space are exercised.
std::string sampleText() {
  std::string s;
  for (int i = 0; s.size() < 600 * 1024; ++i) {
    s += "line " + std::to_string(i) + ": %PDF-1.7 stream endstream obj " +
         std::to_string(i * 7919 % 1000) + "\n";
  }
  return s;
}

// The first bytes of a frame header: magic number, then a descriptor byte
// (no single-segment flag, no content size, no checksum, no dictionary).
std::string frameWithWindowByte(unsigned char window_descriptor) {
  std::string f("\x28\xb5\x2f\xfd\x00", 5);
  f += static_cast<char>(window_descriptor);
  f += std::string("\x01\x00\x00", 3);  // last block, raw, zero bytes
  return f;
}

TEST(ZstdTest, RoundTripIsOneChecksummedFrame) {
  const std::string text = sampleText();
  auto packed = ZstdCompress(text);
  ASSERT_TRUE(packed.ok()) << packed.error().message();
  EXPECT_LT(packed->size(), text.size() / 4);
  ASSERT_GE(packed->size(), 5u);
  EXPECT_EQ(packed->substr(0, 4), std::string("\x28\xb5\x2f\xfd", 4));
  // Frame header descriptor: bit 2 is the content-checksum flag.
  EXPECT_TRUE(static_cast<unsigned char>((*packed)[4]) & 0x04);

  auto unpacked = ZstdDecompress(*packed);
  ASSERT_TRUE(unpacked.ok()) << unpacked.error().message();
  EXPECT_EQ(*unpacked, text);

  auto empty = ZstdCompress("");
  ASSERT_TRUE(empty.ok());
  auto back = ZstdDecompress(*empty);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, "");
}

TEST(ZstdTest, ConcatenatedFramesAreJoined) {
  const std::string text = sampleText();
  auto a = ZstdCompress(text);
  auto b = ZstdCompress("second frame");
  ASSERT_TRUE(a.ok() && b.ok());
  auto joined = ZstdDecompress(*a + *b);
  ASSERT_TRUE(joined.ok()) << joined.error().message();
  EXPECT_EQ(*joined, text + "second frame");
}

TEST(ZstdTest, TruncatedOrCorruptInputIsAnError) {
  auto packed = ZstdCompress(sampleText());
  ASSERT_TRUE(packed.ok());
  const std::string& p = *packed;
  for (std::size_t cut : {std::size_t{1}, std::size_t{4}, std::size_t{10}, p.size() / 2,
                          p.size() - 1}) {
    EXPECT_FALSE(ZstdDecompress(p.substr(0, cut)).ok()) << "cut at " << cut;
  }
  // A whole frame followed by part of another is still truncated.
  EXPECT_FALSE(ZstdDecompress(p + p.substr(0, 20)).ok());

  std::string flipped = p;
  flipped[p.size() / 2] = static_cast<char>(flipped[p.size() / 2] ^ 0x55);
  EXPECT_FALSE(ZstdDecompress(flipped).ok());  // the checksum or the block fails

  EXPECT_FALSE(ZstdDecompress("").ok());
  EXPECT_FALSE(ZstdDecompress("%PDF-1.7 not compressed").ok());
}

TEST(ZstdTest, WindowAbove8MiBIsRefused) {
  // Window descriptor: exponent in the top five bits, window log = 10 + exponent.
  auto at_limit = ZstdDecompress(frameWithWindowByte(13 << 3));  // 2^23
  ASSERT_TRUE(at_limit.ok()) << at_limit.error().message();
  EXPECT_EQ(*at_limit, "");
  EXPECT_FALSE(ZstdDecompress(frameWithWindowByte(14 << 3)).ok());  // 2^24
  EXPECT_FALSE(ZstdDecompress(frameWithWindowByte((13 << 3) | 1)).ok());  // 2^23 + 2^20
}

}  // namespace
}  // namespace korvant
