// Money crosses between text and minor units only here. All amounts are
// signed 64-bit counts of minor units (øre, cents); no floating point.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace korvant::books {

// "12.5" -> 1250. One optional leading sign, at most two decimals, a point as
// the decimal mark, nothing else.
Result<std::int64_t> parseAmountToMinorUnits(std::string_view text);

// Ledger-view form: 123456 -> "1,234 .56", 0 -> "__ .__", -250 -> "(2 .50)".
std::string ValueString(std::int64_t minor_units);

// Annual-figure form of whole units: 1234567 -> "1.234.567", -5 -> "(5)".
std::string DanishInt(std::int64_t whole_units);

// Groups a digit string by threes from the right with ".".
std::string groupThousands(std::string_view digits);

}  // namespace korvant::books
