/*
 * ServeBytes reads the Range header against the body size and gets one of three outcomes, then
 * writes a 200, 206 or 416 response from it. Only a single "bytes=" range is honoured. Anything
 * the parser does not recognise falls back to the whole body.
 */
#include "platform/http/byte_range.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

namespace korvant::http {
namespace {

// One "bytes=" range of a body of size bytes, as [first, last].
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};
// kWhole means the header is ignored, kPart means out holds an inclusive range, and kUnsatisfiable
// means a 416.
enum class RangeOutcome { kWhole, kPart, kUnsatisfiable };

std::optional<std::uint64_t> digits(std::string_view s) {
  // Allowing at most 19 digits keeps n*10 + digit within uint64. Longer numbers count as not
  // understood.
  if (s.empty() || s.size() > 19)
    return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9')
      return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

RangeOutcome parseRange(std::string_view header, std::uint64_t size, ByteRange& out) {
  constexpr std::string_view kPrefix = "bytes=";
  if (header.substr(0, kPrefix.size()) != kPrefix)
    return RangeOutcome::kWhole;
  std::string_view ranges = header.substr(kPrefix.size());
  while (!ranges.empty() && ranges.front() == ' ')
    ranges.remove_prefix(1);
  while (!ranges.empty() && ranges.back() == ' ')
    ranges.remove_suffix(1);
  // A request for several ranges gets the whole body.
  if (ranges.find(',') != std::string_view::npos)
    return RangeOutcome::kWhole;
  auto dash = ranges.find('-');
  if (dash == std::string_view::npos)
    return RangeOutcome::kWhole;
  std::string_view a = ranges.substr(0, dash);
  std::string_view b = ranges.substr(dash + 1);
  // This is a suffix range. With size 100, "bytes=-30" gives 70..99. A suffix of at least the size
  // gives 0..99, still as a 206.
  if (a.empty()) { // the last b bytes
    auto suffix = digits(b);
    if (!suffix)
      return RangeOutcome::kWhole;
    if (*suffix == 0 || size == 0)
      return RangeOutcome::kUnsatisfiable;
    out.first = *suffix >= size ? 0 : size - *suffix;
    out.last = size - 1;
    return RangeOutcome::kPart;
  }
  auto first = digits(a);
  if (!first)
    return RangeOutcome::kWhole;
  // An open end such as "bytes=90-" runs to the last byte. An explicit end past the body is
  // clamped, so "bytes=90-200" on 100 bytes gives 90..99.
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!b.empty()) {
    auto l = digits(b);
    // A reversed range such as "5-3" is treated as not understood, not as unsatisfiable.
    if (!l || *l < *first)
      return RangeOutcome::kWhole;
    last = std::min(*l, last);
  }
  // A start at or past the end gives a 416. With an empty body, every range with an explicit start
  // ends here.
  if (*first >= size)
    return RangeOutcome::kUnsatisfiable;
  out.first = *first;
  out.last = last;
  return RangeOutcome::kPart;
}

}  // namespace

void ServeBytes(const Request& req, Response& res, std::string body) {
  res.SetHeader("Accept-Ranges", "bytes");
  const std::uint64_t size = body.size();
  ByteRange range;
  // A missing header comes back as an empty string, which lacks the prefix and so gives the whole
  // body.
  switch (parseRange(req.Header("Range"), size, range)) {
  case RangeOutcome::kWhole:
    res.status = 200;
    res.body = std::move(body);
    return;
  case RangeOutcome::kUnsatisfiable:
    res.SetHeader("Content-Range", "bytes */" + std::to_string(size));
    res.Error(416, "invalid range: failed to overlap");
    return;
  case RangeOutcome::kPart:
    res.status = 206;
    res.SetHeader("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                       std::to_string(range.last) + "/" + std::to_string(size));
    // Both ends are inclusive, so the length is last - first + 1. For 70..99 that is 30 bytes.
    res.body = body.substr(range.first, range.last - range.first + 1);
    return;
  }
}

}  // namespace korvant::http
