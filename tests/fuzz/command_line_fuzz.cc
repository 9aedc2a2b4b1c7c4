// The command-line splitter must never crash, and every word it returns must
// be made of bytes of the input (quotes are only ever removed).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "posting/cli.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  auto words = korvant::posting::splitCommandLine(raw);
  if (!words.ok()) return 0;
  std::size_t total = 0;
  for (const auto& w : *words) total += w.size();
  if (total > size) std::abort();
  return 0;
}
