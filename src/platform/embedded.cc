/*
 * Looks up generated embedded files with a binary search over the name-sorted table and lists
 * names with a linear scan. Both loops use kFileCount as their bound.
 */
#include "platform/embedded.h"

#include <algorithm>

namespace korvant {

std::optional<std::string_view> ReadEmbedded(std::string_view name) {
  const auto* begin = embedded::kFiles;
  const auto* end = embedded::kFiles + embedded::kFileCount;
  // The table is sorted by name (the generator sorts its manifest).
  const auto* it = std::lower_bound(begin, end, name, [](const embedded::EmbeddedFile& f,
                                                         std::string_view n) {
    return std::string_view(f.name) < n;
  });
  // lower_bound returns the first name that is not less than the one asked for. That can be a
  // longer neighbour, so the names must also be compared for equality.
  if (it == end || std::string_view(it->name) != name) return std::nullopt;
  return std::string_view(it->data, it->size);
}

std::vector<std::string_view> ListEmbedded(std::string_view prefix) {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < embedded::kFileCount; ++i) {
    std::string_view n(embedded::kFiles[i].name);
    // An empty prefix matches every file. Results keep the order of the table.
    if (n.substr(0, prefix.size()) == prefix) out.push_back(n);
  }
  return out;
}

}  // namespace korvant
