// Files compiled into the binary: everything under templates/ and the
// front-end assets (htmx, fonts). Names are paths such as
// "templates/pages/index.html" or "assets/htmx.min.js".
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace korvant::embedded {

struct EmbeddedFile {
  const char* name;
  const char* data;
  std::size_t size;
};

// Generated table, terminated by a {nullptr} row.
extern const EmbeddedFile kFiles[];
extern const std::size_t kFileCount;

}  // namespace korvant::embedded

namespace korvant {

// The bytes of an embedded file, or nothing when no file has that name.
std::optional<std::string_view> ReadEmbedded(std::string_view name);

// Names of the embedded files starting with prefix, sorted.
std::vector<std::string_view> ListEmbedded(std::string_view prefix);

}  // namespace korvant
