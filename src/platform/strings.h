// Quoting of texts inside error and log messages.
//
// Messages quote identifiers and user text the way Go's %q verb does, so a
// stray control character or broken UTF-8 byte in a name stays visible and
// cannot break a log line: double quotes, backslash escapes for quotes,
// backslashes and control characters, \xhh for bytes that are not UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvant {

// "text" with escapes (Go's strconv.Quote).
std::string GoQuote(std::string_view text);

// 'c' with escapes, for one byte taken as the code point of the same value
// (Go's %q applied to a byte).
std::string GoQuoteByte(std::uint8_t c);

}  // namespace korvant
