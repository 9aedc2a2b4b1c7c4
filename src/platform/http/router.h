// The route table's dispatcher. Rules:
//   1. A pattern is "[METHOD ]PATH". With a method it answers that method
//      (GET also answers HEAD); without one it answers every method.
//   2. Paths match exactly: no prefix matching, no trailing-slash redirect.
//      "/{$}" is the bare root "/" only.
//   3. A path no pattern names is 404; a path named only under other
//      methods is 405 with an Allow header.
#pragma once

#include <string>
#include <vector>

#include "platform/http/message.h"

namespace korvant::http {

struct Route {
  std::string pattern;  // as registered, e.g. "GET /result"
  std::string method;   // empty: every method
  std::string path;
  bool protected_route = false;
  Handler handler;
};

class Router {
 public:
  // Registers pattern; protected_route records whether handler is already
  // wrapped in the session check (kept for the route listing).
  void Handle(const std::string& pattern, Handler handler, bool protected_route);
  void Dispatch(Request& req, Response& res) const;
  const std::vector<Route>& routes() const { return routes_; }

 private:
  std::vector<Route> routes_;
};

}  // namespace korvant::http
