// The .env loader. Invariants:
//   1. The whole file is parsed before anything is set, so a file with one
//      malformed statement sets nothing.
//   2. Expansion of $NAME and ${NAME} sees only keys set earlier in the same
//      file, never the process environment.
//   3. A variable already in the environment keeps its value.
//   4. Error texts quote at most the offending line, never the rest of the
//      file, which may hold secrets.
#include "platform/dotenv.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

namespace korvant {
namespace {

using Vars = std::map<std::string, std::string, std::less<>>;

// White space inside a line (a line feed is not among it).
bool isLineSpace(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }
bool isAnySpace(char c) { return isLineSpace(c) || c == '\n'; }
bool isKeyChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.';
}
bool isNameChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// Double-quoted with control and non-printable bytes escaped.
std::string quote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string_view lineFrom(std::string_view text, std::size_t pos) {
  std::size_t end = text.find('\n', pos);
  return text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
}

// Replaces $NAME and ${NAME} with earlier values (empty when unset) and
// turns \$ into a literal $. With double_quoted, \n and \r become line
// feed and carriage return and a backslash before any other character is
// dropped; unquoted values keep other backslashes as written.
std::string expand(std::string_view v, const Vars& vars, bool double_quoted) {
  std::string out;
  out.reserve(v.size());
  std::size_t i = 0;
  while (i < v.size()) {
    char c = v[i];
    if (c == '\\' && i + 1 < v.size()) {
      char next = v[i + 1];
      if (next == '$') {
        out += '$';
        i += 2;
        continue;
      }
      if (double_quoted) {
        out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
        i += 2;
        continue;
      }
    }
    if (c == '$') {
      std::size_t start = i + 1;
      bool braced = start < v.size() && v[start] == '{';
      if (braced) ++start;
      std::size_t end = start;
      while (end < v.size() && isNameChar(v[end])) ++end;
      bool closed = !braced || (end < v.size() && v[end] == '}');
      if (end > start && closed) {
        auto it = vars.find(v.substr(start, end - start));
        if (it != vars.end()) out += it->second;
        i = braced ? end + 1 : end;
        continue;
      }
    }
    out += c;
    ++i;
  }
  return out;
}

}  // namespace

Result<std::vector<std::pair<std::string, std::string>>> ParseDotenv(std::string_view raw) {
  std::string text;
  text.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
    text += raw[i];
  }
  const std::string_view src = text;

  Vars vars;
  std::vector<std::pair<std::string, std::string>> order;  // first position, last value
  std::size_t pos = 0;
  while (true) {
    // Statement start: skip white space, blank lines and comment lines.
    while (pos < src.size() && isAnySpace(src[pos])) ++pos;
    if (pos >= src.size()) break;
    if (src[pos] == '#') {
      std::size_t nl = src.find('\n', pos);
      if (nl == std::string_view::npos) break;
      pos = nl;
      continue;
    }

    if (src.substr(pos, 6) == "export" && pos + 6 < src.size() && isLineSpace(src[pos + 6])) {
      pos += 6;
      while (pos < src.size() && isLineSpace(src[pos])) ++pos;
    }

    // Key, optional white space, then "=" or ":".
    const std::size_t key_start = pos;
    while (pos < src.size() && isKeyChar(src[pos])) ++pos;
    const std::size_t key_end = pos;
    while (pos < src.size() && isLineSpace(src[pos])) ++pos;
    if (pos >= src.size()) {
      return Error("missing \"=\" after variable name " + quote(src.substr(key_start)));
    }
    if ((src[pos] != '=' && src[pos] != ':') || key_end == key_start) {
      return Error("unexpected character " + quote(src.substr(pos, 1)) + " in variable name near " +
                   quote(lineFrom(src, key_start)));
    }
    std::string key(src.substr(key_start, key_end - key_start));
    ++pos;
    while (pos < src.size() && isLineSpace(src[pos])) ++pos;

    std::string value;
    if (pos < src.size() && (src[pos] == '"' || src[pos] == '\'')) {
      const char q = src[pos];
      std::size_t close = pos + 1;
      while (close < src.size() && (src[close] != q || src[close - 1] == '\\')) ++close;
      if (close >= src.size()) {
        return Error("unterminated quoted value " + std::string(lineFrom(src, pos)));
      }
      std::string_view inner = src.substr(pos + 1, close - pos - 1);
      value = q == '\'' ? std::string(inner) : expand(inner, vars, true);
      // What follows on the line starts the next statement (white space or
      // a comment, usually).
      pos = close + 1;
    } else {
      std::size_t end = pos;
      while (end < src.size() && src[end] != '\n' && src[end] != '\r') ++end;
      std::string_view line = src.substr(pos, end - pos);
      for (std::size_t i = 1; i < line.size(); ++i) {
        if (line[i] == '#' && isLineSpace(line[i - 1])) {
          line = line.substr(0, i);
          break;
        }
      }
      while (!line.empty() && isLineSpace(line.back())) line.remove_suffix(1);
      value = expand(line, vars, false);
      pos = end;
    }

    auto [it, inserted] = vars.insert_or_assign(key, value);
    if (inserted) {
      order.emplace_back(key, std::move(value));
    } else {
      for (auto& kv : order) {
        if (kv.first == key) kv.second = it->second;
      }
    }
  }
  return order;
}

Status LoadDotenv(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    int err = errno;
    return Error("open " + path + ": " + std::strerror(err),
                 err == ENOENT ? ErrorCode::kNotFound : ErrorCode::kGeneric);
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Error("read " + path + ": read failed");

  auto parsed = ParseDotenv(text);
  if (!parsed.ok()) return parsed.error();
  for (const auto& [key, value] : *parsed) {
    // overwrite = 0: the environment wins.
    if (::setenv(key.c_str(), value.c_str(), 0) != 0) {
      return Error("setenv " + key + ": " + std::strerror(errno));
    }
  }
  return Status::Ok();
}

}  // namespace korvant
