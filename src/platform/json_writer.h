// The one JSON serializer for bytes that matter (event-log columns, the
// canonical hash form, annual figures, the config file, API answers).
//
// Output rules (stable, tested against known vectors):
//   1. Keys in insertion order (ordered_json); compact, or indented by two
//      spaces with ": " after keys when indent > 0.
//   2. Short escapes \" \\ \b \f \n \r \t; other control characters \u00xx.
//   3. < > & U+2028 U+2029 written as \u003c \u003e \u0026 \u2028 \u2029.
//   4. Each invalid UTF-8 byte written as \ufffd.
//   5. Integers as integers; floats are never written by this system.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace korvant {

using Json = nlohmann::ordered_json;

// indent < 0: compact. indent > 0: that many spaces per level.
std::string WriteJson(const Json& value, int indent = -1);

// A JSON string literal (with quotes) under the rules above.
std::string JsonQuote(std::string_view text);

}  // namespace korvant
