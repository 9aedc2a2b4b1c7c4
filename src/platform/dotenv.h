// The .env loader. Grammar: optional "export", KEY (letters, digits, "_",
// "."), "=" or ":", a value (unquoted, 'single' or "double" quoted, quoted
// values may span lines); "#" comments; $NAME and ${NAME} expansion from
// earlier keys of the same file in unquoted and double-quoted values.
// A malformed file sets nothing.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace korvant {

// Parses the file's text into key/value pairs in file order.
Result<std::vector<std::pair<std::string, std::string>>> ParseDotenv(std::string_view text);

// Reads and parses path, then sets each key not already in the environment.
Status LoadDotenv(const std::string& path);

}  // namespace korvant
