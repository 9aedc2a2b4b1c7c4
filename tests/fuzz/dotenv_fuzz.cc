// The .env parser must never crash or hang on any file content.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/dotenv.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parsed = korvant::ParseDotenv(std::string_view(reinterpret_cast<const char*>(data), size));
  (void)parsed;
  return 0;
}
