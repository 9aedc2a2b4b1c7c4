/*
 * Renders text in Go's %q style. GoQuote walks the input one UTF-8 sequence at a time through
 * decodeUtf8 and writes each byte that starts no valid sequence as \xhh. It hands each decoded
 * code point to appendEscapedRune, which GoQuoteByte also uses for its single byte.
 * appendEscapedRune backslash-escapes the quote and backslash, copies printable code points as
 * UTF-8, and escapes the rest by short form or by hex of a width chosen by size.
 */
#include "platform/strings.h"

namespace korvant {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Go's unicode.IsPrint for the ranges that matter in practice: control,
// format, separator (other than the ASCII space), surrogate and private-use
// code points are not printable. Unassigned code points are treated as
// printable (Go escapes them), which no identifier of ours contains.
bool isPrint(char32_t r) {
  // Tab 0x09, DEL 0x7f, no-break space 0xa0 and soft hyphen 0xad are not printable, while the
  // ASCII space 0x20 is.
  if (r < 0x20 || (r >= 0x7f && r <= 0xa0) || r == 0xad) return false;
  if ((r >= 0x600 && r <= 0x605) || r == 0x61c || r == 0x6dd || r == 0x70f || r == 0x8e2) {
    return false;
  }
  if (r == 0x1680 || r == 0x180e) return false;
  if ((r >= 0x2000 && r <= 0x200f) || (r >= 0x2028 && r <= 0x202f)) return false;
  if ((r >= 0x205f && r <= 0x2064) || (r >= 0x2066 && r <= 0x206f) || r == 0x3000) return false;
  if ((r >= 0xd800 && r <= 0xf8ff) || r == 0xfeff) return false;
  if ((r >= 0xfff9 && r <= 0xfffb) || r == 0xfffe || r == 0xffff) return false;
  if (r == 0x110bd || r == 0x110cd || (r >= 0x1d173 && r <= 0x1d17a)) return false;
  if (r == 0xe0001 || (r >= 0xe0020 && r <= 0xe007f) || r >= 0xf0000) return false;
  return true;
}

void appendUtf8(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    // Only printable code points reach this function, all below 0xf0000; 0xe9 becomes 0xc3 then
    // 0xa9.
    out += static_cast<char>(0xc0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3f));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xe0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (r & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (r & 0x3f));
  }
}

void appendHex(std::string& out, char32_t r, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(r >> shift) & 0xf];
}

void appendEscapedRune(std::string& out, char32_t r, char quote) {
  // The quote test comes before isPrint, so the active quote and backslash get a backslash prefix
  // even though both are printable; the other quote stays bare.
  if (r == static_cast<char32_t>(quote) || r == '\\') {
    out += '\\';
    out += static_cast<char>(r);
    return;
  }
  if (isPrint(r)) {
    appendUtf8(out, r);
    return;
  }
  switch (r) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  if (r < 0x20 || r == 0x7f) {
    out += "\\x";
    appendHex(out, r, 2);
  } else if (r < 0x10000) {
    out += "\\u";
    appendHex(out, r, 4);
  } else {
    out += "\\U";
    appendHex(out, r, 8);
  }
}

// Decodes one UTF-8 sequence at s[i]; returns its width, or 0 when the byte
// does not start a valid sequence (overlong forms and surrogates included).
std::size_t decodeUtf8(std::string_view s, std::size_t i, char32_t& r) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    r = c;
    return 1;
  }
  std::size_t width;
  char32_t min;
  if (c >= 0xc2 && c <= 0xdf) {
    width = 2, r = c & 0x1f, min = 0x80;
  } else if (c >= 0xe0 && c <= 0xef) {
    width = 3, r = c & 0x0f, min = 0x800;
  } else if (c >= 0xf0 && c <= 0xf4) {
    width = 4, r = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + width > s.size()) return 0;
  for (std::size_t k = 1; k < width; ++k) {
    if ((b(i + k) & 0xc0) != 0x80) return 0;
    r = (r << 6) | (b(i + k) & 0x3f);
  }
  // min rejects overlong forms: 0xe0 0x80 0x80 decodes to 0, below min 0x800, so 0 is returned.
  if (r < min || r > 0x10ffff || (r >= 0xd800 && r <= 0xdfff)) return 0;
  return width;
}

}  // namespace

std::string GoQuote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    char32_t r = 0;
    std::size_t width = decodeUtf8(text, i, r);
    // An invalid byte is escaped alone and scanning resumes at the next byte, so one broken
    // sequence may yield several \x escapes.
    if (width == 0) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(text[i]), 2);
      ++i;
      continue;
    }
    appendEscapedRune(out, r, '"');
    i += width;
  }
  out += '"';
  return out;
}

std::string GoQuoteByte(std::uint8_t c) {
  std::string out = "'";
  appendEscapedRune(out, c, '\'');
  out += '\'';
  return out;
}

}  // namespace korvant
