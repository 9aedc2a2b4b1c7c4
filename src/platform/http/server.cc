/*
 * Adapts cpp-httplib to the program's own Request and Response types. Each request on the six
 * registered methods is copied into a Request, with query and url-encoded form fields decoded by
 * ParseQuery. It is then passed to the single root handler, and the Response is copied back.
 * Before that, a pre-routing hook refuses bodies the size limit cannot judge or that declare too
 * large a length. An exception hook turns an escaped exception into a logged 500, and Bind must
 * succeed before Serve.
 */
#include "platform/http/server.h"

#include <httplib.h>

#include <exception>

#include "platform/limits.h"
#include "platform/log.h"

namespace korvant::http {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Request toRequest(const httplib::Request& in) {
  Request r;
  r.method = in.method;
  r.path = in.path;
  r.target = in.target;
  r.remote_addr = in.remote_addr;
  r.body = in.body;
  for (const auto& [k, v] : in.headers) r.headers.emplace(k, v);
  // Only the text after the first "?" of the raw target is parsed; a target without one leaves
  // query empty.
  if (auto q = in.target.find('?'); q != std::string::npos) {
    ParseQuery(std::string_view(in.target).substr(q + 1), r.query);
  }
  std::string type = in.get_header_value("Content-Type");
  // rfind at position 0 is a prefix test, so a type with a "; charset=..." suffix still counts as
  // a form.
  if (type.rfind("application/x-www-form-urlencoded", 0) == 0) {
    ParseQuery(in.body, r.form);
  }
  for (const auto& [name, part] : in.files) {
    r.parts.emplace(name, UploadedFile{part.name, part.filename, part.content_type, part.content});
  }
  return r;
}

void fromResponse(Response& in, httplib::Response& out) {
  out.status = in.status;
  std::string content_type;
  for (const auto& [k, v] : in.headers) {
    if (::strcasecmp(k.c_str(), "Content-Type") == 0) {
      content_type = v;
      continue;
    }
    out.headers.emplace(k, v);
  }
  if (in.status == 204 || in.status == 304) return;
  // An empty body with no declared type sends no content, and 204 and 304 never get a body; a
  // non-empty body defaults to UTF-8 plain text.
  if (!in.body.empty() || !content_type.empty()) {
    if (content_type.empty()) content_type = "text/plain; charset=utf-8";
    out.set_content(std::move(in.body), content_type);
  }
}

// A Content-Length over the body limit (or too long to be a number at all).
bool declaredTooLarge(const std::string& length) {
  if (length.empty()) return false;
  // Text longer than 18 characters counts as too large without being read; 18 digits stay below
  // 1e18, so n cannot overflow the 64-bit sum.
  if (length.size() > 18) return true;
  std::uint64_t n = 0;
  for (char c : length) {
    if (c < '0' || c > '9') return false;  // malformed: the library answers 400
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n > limits::kRequestBodyBytesMax;
}

}  // namespace

// Decodes "%41" only when both following characters are hex digits; a malformed "%zz" or a
// trailing "%4" is copied through unchanged.
std::string QueryUnescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < s.size() &&
               hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

void ParseQuery(std::string_view query, Params& out) {
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    // The text after the first "&" becomes the next input, and an empty pair such as the one in
    // "a=1&&b=2" is skipped.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    std::string key = QueryUnescape(pair.substr(0, eq));
    std::string value = eq == std::string_view::npos ? "" : QueryUnescape(pair.substr(eq + 1));
    out.emplace(std::move(key), std::move(value));
  }
}

Server::Server(Handler root) : svr_(std::make_unique<httplib::Server>()), root_(std::move(root)) {
  // Each server gets a pool of kHttpWorkerThreads workers, so at most 16 handler calls run at
  // once.
  svr_->new_task_queue = [] { return new httplib::ThreadPool(limits::kHttpWorkerThreads); };
  svr_->set_tcp_nodelay(true);
  // Only SO_REUSEADDR: the library's default also sets SO_REUSEPORT, which
  // would let a second server silently share a port already in use.
  svr_->set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  svr_->set_keep_alive_max_count(limits::kKeepAliveRequestsMax);
  svr_->set_payload_max_length(limits::kRequestBodyBytesMax);

  svr_->set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    // Ranges are served by our own handlers where needed, never the library.
    const_cast<httplib::Request&>(req).ranges.clear();
    // Transfer-Encoding is tested before Content-Length, and each refusal closes the connection
    // because the body is left unread.
    if (req.has_header("Transfer-Encoding")) {
      res.status = 411;
      res.set_header("Connection", "close");
      res.set_content("chunked request bodies are not accepted\n", "text/plain; charset=utf-8");
      return httplib::Server::HandlerResponse::Handled;
    }
    // Refuse a declared oversize body at once instead of reading it away.
    std::string length = req.get_header_value("Content-Length");
    if (declaredTooLarge(length)) {
      res.status = 413;
      res.set_header("Connection", "close");
      res.set_content("request body too large\n", "text/plain; charset=utf-8");
      return httplib::Server::HandlerResponse::Handled;
    }
    std::string encoding = req.get_header_value("Content-Encoding");
    if (!encoding.empty() && encoding != "identity") {
      res.status = 415;
      res.set_header("Connection", "close");
      res.set_content("compressed request bodies are not accepted\n",
                      "text/plain; charset=utf-8");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  svr_->set_exception_handler([](const httplib::Request& req, httplib::Response& res,
                                 std::exception_ptr ep) {
    std::string what = "unknown exception";
    try {
      std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    LOG_ERROR("unhandled exception in {} {}: {}", req.method, req.path, what);
    res.status = 500;
    // Headers are cleared so nothing a handler set before throwing goes out with the 500.
    res.headers.clear();
    res.set_content("internal error\n", "text/plain; charset=utf-8");
  });

  auto dispatch = [this](const httplib::Request& in, httplib::Response& out) {
    Request req = toRequest(in);
    Response res;
    root_(req, res);
    fromResponse(res, out);
  };
  // The same catch-all dispatch is registered for each method, leaving method matching to root_.
  svr_->Get(".*", dispatch);
  svr_->Post(".*", dispatch);
  svr_->Put(".*", dispatch);
  svr_->Patch(".*", dispatch);
  svr_->Delete(".*", dispatch);
  svr_->Options(".*", dispatch);
}

Server::~Server() = default;

Status Server::Bind(const std::string& host, const std::string& port) {
  address_ = host + ":" + port;
  int p = 0;
  // At most five ASCII digits are accepted, so stoi cannot throw; "65536" passes this check and is
  // refused by the range test.
  bool digits = !port.empty() && port.size() <= 5;
  for (char c : port) digits = digits && c >= '0' && c <= '9';
  if (digits) p = std::stoi(port);
  if (!digits || p > 65535) {
    return Error("listen tcp: address " + address_ + ": invalid port");
  }
  std::string bind_host = host.empty() ? "0.0.0.0" : host;
  // Port 0 asks the library for a free port, and port_ records the one it chose so port() reports
  // it.
  if (p == 0) {
    int got = svr_->bind_to_any_port(bind_host);
    if (got < 0) return Error("listen tcp " + address_ + ": bind failed");
    port_ = got;
    return Status::Ok();
  }
  if (!svr_->bind_to_port(bind_host, p)) {
    return Error("listen tcp " + address_ + ": bind: address already in use or unavailable");
  }
  port_ = p;
  return Status::Ok();
}

Status Server::Serve() {
  if (!svr_->listen_after_bind()) return Error("http: server on " + address_ + " stopped");
  return Status::Ok();
}

void Server::Stop() { svr_->stop(); }

}  // namespace korvant::http
