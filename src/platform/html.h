// Escaping for text placed into hand-built HTML and URLs.
#pragma once

#include <string>
#include <string_view>

namespace korvant {

// & < > " ' as entities, so text is safe in element content and quoted attributes.
std::string HtmlEscape(std::string_view text);

// Percent-encodes everything but unreserved characters (RFC 3986), for a
// query value or a path segment.
std::string UrlEscape(std::string_view text);

}  // namespace korvant
