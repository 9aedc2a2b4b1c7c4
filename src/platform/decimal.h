// Decimal integers from request values (years in query strings and forms).
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/error.h"

namespace korvant {

// An optional sign and decimal digits, nothing else ("02024" is 2024). The
// errors read like Go's strconv.Atoi, which operators know from the logs:
//   strconv.Atoi: parsing "abc": invalid syntax
//   strconv.Atoi: parsing "99999999999999999999": value out of range
Result<std::int64_t> ParseDecimal(std::string_view text);

// ParseDecimal limited to the range of int (years are ints).
Result<int> ParseDecimalInt(std::string_view text);

}  // namespace korvant
