/*
 * Implements the Request and Response helpers over the parsed maps, together with cookie
 * formatting and HTTP dates. Body fields are looked up in a fixed order: url-encoded form first,
 * then multipart text parts, then the query where the helper falls back to it. Response helpers
 * set status, headers and body together.
 */
#include "platform/http/message.h"

#include <strings.h>

#include <ctime>

namespace korvant::http {

// Using strcasecmp makes header maps ignore case, so Header("content-type") finds "Content-Type".
bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const {
  return ::strcasecmp(a.c_str(), b.c_str()) < 0;
}

std::string Request::Header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

// rfind with position 0 is a prefix test, so parameters such as the boundary may follow the media
// type.
bool Request::IsMultipart() const {
  return Header("Content-Type").rfind("multipart/form-data", 0) == 0;
}

// Multipart parts that carry a file name are skipped, so a file field never appears as a text
// value.
std::string Request::PostFormValue(const std::string& name) const {
  if (auto it = form.find(name); it != form.end()) return it->second;
  for (auto [it, end] = parts.equal_range(name); it != end; ++it) {
    if (it->second.filename.empty()) return it->second.content;
  }
  return {};
}

std::string Request::FormValue(const std::string& name) const {
  // Body fields take precedence over a query value with the same name.
  if (form.count(name)) return form.find(name)->second;
  for (auto [it, end] = parts.equal_range(name); it != end; ++it) {
    if (it->second.filename.empty()) return it->second.content;
  }
  return QueryValue(name);
}

bool Request::HasFormValue(const std::string& name) const {
  // Returns true even for a field that is present but empty, which FormValue cannot tell apart
  // from one that is missing.
  if (form.count(name) || query.count(name)) return true;
  for (auto [it, end] = parts.equal_range(name); it != end; ++it) {
    if (it->second.filename.empty()) return true;
  }
  return false;
}

std::string Request::QueryValue(const std::string& name) const {
  auto it = query.find(name);
  return it == query.end() ? std::string() : it->second;
}

bool Request::HasQuery(const std::string& name) const { return query.count(name) > 0; }

const UploadedFile* Request::File(const std::string& name) const {
  for (auto [it, end] = parts.equal_range(name); it != end; ++it) {
    if (!it->second.filename.empty()) return &it->second;
  }
  return nullptr;
}

// Returns the first pair whose name matches exactly, with case significant. Pairs without '=' are
// skipped. One pair of surrounding double quotes is removed, so `a=1; b="x y"` looked up for b
// gives `x y`.
std::optional<std::string> Request::Cookie(const std::string& name) const {
  // Cookie: a=b; c=d   (several Cookie headers are joined the same way)
  for (auto [it, end] = headers.equal_range("Cookie"); it != end; ++it) {
    std::string_view s = it->second;
    while (!s.empty()) {
      auto semi = s.find(';');
      std::string_view pair = s.substr(0, semi);
      s = semi == std::string_view::npos ? std::string_view() : s.substr(semi + 1);
      while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
      while (!pair.empty() && pair.back() == ' ') pair.remove_suffix(1);
      auto eq = pair.find('=');
      if (eq == std::string_view::npos) continue;
      if (pair.substr(0, eq) != name) continue;
      std::string_view value = pair.substr(eq + 1);
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      return std::string(value);
    }
  }
  return std::nullopt;
}

void Response::SetHeader(const std::string& name, const std::string& value) {
  // Removes every header of that name, ignoring case, before inserting. AddHeader instead keeps
  // duplicates, which is what repeated headers such as Set-Cookie need.
  headers.erase(name);
  headers.emplace(name, value);
}

void Response::AddHeader(const std::string& name, const std::string& value) {
  headers.emplace(name, value);
}

std::string Response::Header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

// Replaces the body and Content-Type but leaves the other headers already set on the response.
void Response::Error(int code, std::string_view message) {
  status = code;
  SetHeader("Content-Type", "text/plain; charset=utf-8");
  SetHeader("X-Content-Type-Options", "nosniff");
  body.assign(message);
  body += '\n';
}

void Response::Html(std::string html, int code) {
  status = code;
  SetHeader("Content-Type", "text/html; charset=utf-8");
  body = std::move(html);
}

void Response::Redirect(const std::string& location, int code) {
  status = code;
  SetHeader("Location", location);
  // The body is cleared, so a redirect never sends content written earlier.
  body.clear();
}

std::string HttpDate(std::int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  // gmtime_r converts to UTC, which matches the fixed "GMT" suffix in the format.
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

// Name, value and attributes are written exactly as given, with no quoting or escaping. An
// attribute is added only when its field is set.
std::string FormatSetCookie(const Cookie& c) {
  std::string s = c.name + "=" + c.value;
  if (!c.path.empty()) s += "; Path=" + c.path;
  if (!c.expires.empty()) s += "; Expires=" + c.expires;
  if (c.http_only) s += "; HttpOnly";
  if (c.secure) s += "; Secure";
  if (!c.same_site.empty()) s += "; SameSite=" + c.same_site;
  return s;
}

}  // namespace korvant::http
