/*
 * Escapes text for HTML content and attributes, and for URL components. Both functions copy the
 * input byte by byte.
 */
#include "platform/html.h"

namespace korvant {

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      // A NUL byte is replaced with a fixed three-byte sequence instead of being copied through.
      case '\0': out += "\xEF\xBF\xBD"; break;
      default: out += c;
    }
  }
  return out;
}

std::string UrlEscape(std::string_view text) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  // Looping over unsigned char makes every byte of 0x80 and above give two hex digits. For
  // example, a space becomes "%20" and the byte 0xC3 becomes "%C3".
  for (unsigned char c : text) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '.' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace korvant
