/*
 * Keeps routes in registration order, each split from a "[METHOD ]PATH" pattern. Handle throws on
 * any overlap with an earlier route, so at most one route fits a method and path. Dispatch runs
 * the first route whose path is equal and whose method fits; otherwise it answers 404, or 405 with
 * an Allow header built from the routes that matched the path only.
 */
#include "platform/http/router.h"

#include <stdexcept>

namespace korvant::http {

void Router::Handle(const std::string& pattern, Handler handler, bool protected_route) {
  Route r;
  r.pattern = pattern;
  r.protected_route = protected_route;
  r.handler = std::move(handler);
  auto space = pattern.find(' ');
  if (space == std::string::npos) {
    r.path = pattern;
  } else {
    r.method = pattern.substr(0, space);
    r.path = pattern.substr(space + 1);
  }
  if (r.path == "/{$}") r.path = "/";
  for (const auto& existing : routes_) {
    // An empty method overlaps every method, so "/x" conflicts with "GET /x" whichever is
    // registered first, while "GET /x" and "POST /x" can coexist.
    if (existing.path == r.path && (existing.method.empty() || r.method.empty() ||
                                    existing.method == r.method)) {
      throw std::logic_error("pattern " + pattern + " conflicts with " + existing.pattern);
    }
  }
  routes_.push_back(std::move(r));
}

void Router::Dispatch(Request& req, Response& res) const {
  std::string allow;
  for (const auto& r : routes_) {
    if (r.path != req.path) continue;
    if (r.method.empty() || r.method == req.method ||
        (r.method == "GET" && req.method == "HEAD")) {
      r.handler(req, res);
      return;
    }
    if (!allow.empty()) allow += ", ";
    allow += r.method;
    if (r.method == "GET") allow += ", HEAD";
  }
  if (allow.empty()) {
    res.Error(404, "404 page not found");
    return;
  }
  res.SetHeader("Allow", allow);
  res.Error(405, "Method Not Allowed");
}

}  // namespace korvant::http
