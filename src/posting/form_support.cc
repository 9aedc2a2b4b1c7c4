/*
 * Holds steps the form handlers share. It renders a template into a response, or answers the
 * failure with a logged 500. It checks that a request's query and url-encoded body hold only
 * complete percent escapes. It also parses form dates. The parse checks look only at the raw
 * target, the Content-Type header and the body.
 */
#include "posting/form_support.h"

#include <strings.h>

#include <cctype>

#include "platform/log.h"

namespace korvant::posting {
namespace {

bool wellEscaped(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    // A "%" needs two more characters after it: in "ab%4" the "%" sits at i = 2 with size 4, so i
    // + 2 == size and the text is refused.
    if (i + 2 >= s.size()) return false;
    if (!std::isxdigit(static_cast<unsigned char>(s[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      return false;
    }
    // Skips the two escape digits so they are not examined again as ordinary characters.
    i += 2;
  }
  return true;
}

std::string_view queryOf(const http::Request& req) {
  auto q = req.target.find('?');
  // With no "?" the query is empty, and wellEscaped accepts an empty view.
  if (q == std::string::npos) return {};
  return std::string_view(req.target).substr(q + 1);
}

// The media type of the request, without parameters, lower-cased.
std::string mediaType(const http::Request& req) {
  std::string type = req.Header("Content-Type");
  // Example: "Multipart/Form-Data ; boundary=x" becomes "multipart/form-data" after the cut, the
  // trailing-space trim and lower-casing; leading spaces are not trimmed.
  type = type.substr(0, type.find(';'));
  while (!type.empty() && std::isspace(static_cast<unsigned char>(type.back()))) type.pop_back();
  for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return type;
}

}  // namespace

std::optional<std::string> renderOrAnswer(std::string_view handler, const std::string& name,
                                          const TemplateDict& dict, http::Response& res) {
  auto html = RenderTemplate(name, dict);
  if (!html.ok()) {
    LOG_ERROR("{}: template parse error: {}", handler, html.error().message());
    res.Error(500, "template error: " + html.error().message());
    return std::nullopt;
  }
  return std::move(html.value());
}

void serveForm(std::string_view handler, const std::string& name, http::Response& res) {
  TemplateDict dict(name);
  // On a render failure renderOrAnswer has already answered 500, so nothing more is written.
  if (auto html = renderOrAnswer(handler, name, dict, res)) res.Html(std::move(*html));
}

void serveField(std::string_view handler, const std::string& name, http::Response& res) {
  res.SetHeader("Content-Type", "text/html; charset=utf-8");
  TemplateDict dict(name);
  if (auto html = renderOrAnswer(handler, name, dict, res)) {
    // Status and body are set directly rather than through res.Html, so the header set above is
    // what the fragment carries.
    res.status = 200;
    res.body = std::move(*html);
  }
}

bool formParsable(const http::Request& req) {
  if (!wellEscaped(queryOf(req))) return false;
  // Only a url-encoded body is scanned; a multipart or other body passes this check whatever it
  // contains.
  if (mediaType(req) == "application/x-www-form-urlencoded" && !wellEscaped(req.body)) {
    return false;
  }
  return true;
}

bool multipartParsable(const http::Request& req) {
  // A multipart body is not scanned for escapes; only the query is.
  return mediaType(req) == "multipart/form-data" && wellEscaped(queryOf(req));
}

Result<ZonedTime> parseFormDate(std::string_view text) { return ParseTime(kDayMonthYear, text); }

}  // namespace korvant::posting
