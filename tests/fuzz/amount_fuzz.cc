// The amount parser must never crash, and whatever it accepts must survive a
// round trip through the ledger display form's digits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "books/amounts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto v = korvant::books::parseAmountToMinorUnits(text);
  if (!v.ok()) return 0;
  // A parsed amount formatted back with a point and two decimals parses to
  // the same value.
  std::int64_t m = *v;
  std::uint64_t mag = m < 0 ? 0 - static_cast<std::uint64_t>(m) : static_cast<std::uint64_t>(m);
  std::string again = (m < 0 ? "-" : "") + std::to_string(mag / 100) + "." +
                      (mag % 100 < 10 ? "0" : "") + std::to_string(mag % 100);
  auto back = korvant::books::parseAmountToMinorUnits(again);
  if (!back.ok() || *back != m) std::abort();
  korvant::books::ValueString(m);
  korvant::books::DanishInt(m / 100);
  return 0;
}
