// Our own request and response types. Handlers outside src/web and
// src/platform see only these, never the HTTP library.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvant::http {

struct CaseInsensitiveLess {
  bool operator()(const std::string& a, const std::string& b) const;
};

using Headers = std::multimap<std::string, std::string, CaseInsensitiveLess>;
using Params = std::multimap<std::string, std::string>;

struct UploadedFile {
  std::string name;          // the form field
  std::string filename;      // empty for plain text parts
  std::string content_type;
  std::string content;
};

struct Request {
  std::string method;
  std::string path;      // decoded path, without the query
  std::string target;    // the raw request target
  std::string remote_addr;
  std::string body;
  Headers headers;
  Params query;                                 // from the URL
  Params form;                                  // url-encoded body fields
  std::multimap<std::string, UploadedFile> parts;  // multipart parts, files and text
  std::map<std::string, std::string> context;   // request-scoped values
  std::function<bool()> is_cancelled = [] { return false; };

  std::string Header(const std::string& name) const;
  bool IsMultipart() const;
  // The body value of a field (url-encoded or a multipart text part), else
  // the query value: the first one found, or empty.
  std::string FormValue(const std::string& name) const;
  bool HasFormValue(const std::string& name) const;
  // Only the body (url-encoded or multipart text part).
  std::string PostFormValue(const std::string& name) const;
  std::string QueryValue(const std::string& name) const;
  bool HasQuery(const std::string& name) const;
  // A multipart part that carries a file name.
  const UploadedFile* File(const std::string& name) const;
  std::optional<std::string> Cookie(const std::string& name) const;
  bool IsHtmx() const { return Header("HX-Request") == "true"; }
};

struct Response {
  int status = 200;
  Headers headers;
  std::string body;

  void SetHeader(const std::string& name, const std::string& value);
  void AddHeader(const std::string& name, const std::string& value);
  std::string Header(const std::string& name) const;

  // Plain-text error: the message and a line feed, text/plain; charset=utf-8.
  void Error(int code, std::string_view message);
  // An HTML body with status 200 unless given.
  void Html(std::string html, int code = 200);
  void Redirect(const std::string& location, int code);
};

using Handler = std::function<void(Request&, Response&)>;

struct Cookie {
  std::string name;
  std::string value;
  std::string path;
  std::string expires;  // HTTP date, empty for none
  bool secure = false;
  bool http_only = false;
  std::string same_site;  // "Lax", "Strict", or empty
};
std::string FormatSetCookie(const Cookie& c);

// "Wed, 16 Dec 2026 17:00:00 GMT"
std::string HttpDate(std::int64_t unix_seconds);

}  // namespace korvant::http
