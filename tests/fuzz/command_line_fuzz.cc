// The command-line splitter must never crash. Quotes are only ever removed and
// an invalid byte reads as U+FFFD, so every word is valid UTF-8 and a valid
// input yields no more word bytes than it holds (an invalid one at most three
// per byte).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "posting/cli.h"

namespace {

bool validUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const std::size_t n = b < 0x80                ? 1
                          : b >= 0xC2 && b <= 0xDF ? 2
                          : b >= 0xE0 && b <= 0xEF ? 3
                          : b >= 0xF0 && b <= 0xF4 ? 4
                                                   : 0;
    if (n == 0 || i + n > s.size()) return false;
    char32_t r = n == 1 ? b : b & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      r = (r << 6) | (c & 0x3F);
    }
    if (n == 3 && (r < 0x800 || (r >= 0xD800 && r <= 0xDFFF))) return false;
    if (n == 4 && (r < 0x10000 || r > 0x10FFFF)) return false;
    i += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  auto words = korvant::posting::splitCommandLine(raw);
  if (!words.ok()) return 0;
  std::size_t total = 0;
  for (const auto& w : *words) {
    if (!validUtf8(w)) std::abort();
    total += w.size();
  }
  if (total > (validUtf8(raw) ? size : 3 * size)) std::abort();
  return 0;
}
