// Writes JSON byte for byte the way the stored event-log columns were first
// written, so hashes over stored text stay stable. The rules are listed in
// json_writer.h; this file owns them:
//   1. Strings are escaped by appendQuoted and nowhere else.
//   2. Layout (compact or indented) is decided by writeValue alone.
#include "platform/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

#include "platform/crypto.h"

namespace korvant {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, unsigned code) {
  out += "\\u";
  out += kHexDigits[(code >> 12) & 0xF];
  out += kHexDigits[(code >> 8) & 0xF];
  out += kHexDigits[(code >> 4) & 0xF];
  out += kHexDigits[code & 0xF];
}

// Length of the well-formed UTF-8 sequence starting at s[i], or 0 when the
// byte at i does not start one (overlong forms, surrogates and code points
// above U+10FFFF are not well formed).
std::size_t utf8SequenceLength(std::string_view s, std::size_t i) {
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  auto cont = [&](std::size_t k) { return k < s.size() && (at(k) & 0xC0) == 0x80; };
  unsigned char b0 = at(i);
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(i + 1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!cont(i + 1) || !cont(i + 2)) return 0;
    unsigned char b1 = at(i + 1);
    if (b0 == 0xE0 && b1 < 0xA0) return 0;  // overlong
    if (b0 == 0xED && b1 > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    unsigned char b1 = at(i + 1);
    if (b0 == 0xF0 && b1 < 0x90) return 0;  // overlong
    if (b0 == 0xF4 && b1 > 0x8F) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

void appendQuoted(std::string& out, std::string_view s) {
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<':
        case '>':
        case '&': appendUnicodeEscape(out, c); break;
        default:
          if (c < 0x20) {
            appendUnicodeEscape(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    std::size_t n = utf8SequenceLength(s, i);
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    // U+2028 and U+2029 end lines in JavaScript.
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      appendUnicodeEscape(out, 0x2028 + (static_cast<unsigned char>(s[i + 2]) & 1));
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out += '"';
}

// Shortest digits that read back as the same double, laid out as plain
// decimals between 1e-6 and 1e21 (padded with zeros, never the exact binary
// expansion) and in exponent form outside, with the exponent's leading zero
// dropped (1e-07 becomes 1e-7). Not finite values have no JSON form.
void appendFloat(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  double magnitude = std::fabs(v);
  if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
    std::size_t n = text.size();
    if (n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') {
      out.append(text.substr(0, n - 2));
      out += text[n - 1];
    } else {
      out.append(text);
    }
    return;
  }
  // text is [-]d[.ddd]e(+|-)xx
  std::size_t e = text.find('e');
  std::string_view mantissa = text.substr(0, e);
  int exponent = 0;
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(),
                  exponent);
  if (!mantissa.empty() && mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }
  const int n = static_cast<int>(digits.size());
  const int point = exponent + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= n) {
    out += digits;
    out.append(static_cast<std::size_t>(point - n), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point), std::string::npos);
  }
}

void appendNewline(std::string& out, int indent, int depth) {
  out += '\n';
  out.append(static_cast<std::size_t>(indent) * static_cast<std::size_t>(depth), ' ');
}

void writeValue(std::string& out, const Json& v, int indent, int depth) {
  const bool pretty = indent >= 0;
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      out += "null";
      return;
    case Json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_integer:
      out += std::to_string(v.get<std::int64_t>());
      return;
    case Json::value_t::number_unsigned:
      out += std::to_string(v.get<std::uint64_t>());
      return;
    case Json::value_t::number_float:
      appendFloat(out, v.get<double>());
      return;
    case Json::value_t::string:
      appendQuoted(out, v.get_ref<const std::string&>());
      return;
    case Json::value_t::binary: {
      // Byte strings travel as standard base64 text.
      const auto& bytes = v.get_binary();
      appendQuoted(out, Base64Encode(std::string_view(
                            reinterpret_cast<const char*>(bytes.data()), bytes.size())));
      return;
    }
    case Json::value_t::array: {
      if (v.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& element : v) {
        if (!first) out += ',';
        first = false;
        if (pretty) appendNewline(out, indent, depth + 1);
        writeValue(out, element, indent, depth + 1);
      }
      if (pretty) appendNewline(out, indent, depth);
      out += ']';
      return;
    }
    case Json::value_t::object: {
      if (v.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (const auto& [key, element] : v.items()) {
        if (!first) out += ',';
        first = false;
        if (pretty) appendNewline(out, indent, depth + 1);
        appendQuoted(out, key);
        out += pretty ? ": " : ":";
        writeValue(out, element, indent, depth + 1);
      }
      if (pretty) appendNewline(out, indent, depth);
      out += '}';
      return;
    }
  }
}

}  // namespace

std::string WriteJson(const Json& value, int indent) {
  std::string out;
  writeValue(out, value, indent, 0);
  return out;
}

std::string JsonQuote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  appendQuoted(out, text);
  return out;
}

}  // namespace korvant
