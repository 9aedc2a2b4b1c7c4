// Walks the route table itself, so a route added later cannot slip past the
// session check unnoticed.
#include <gtest/gtest.h>

#include <set>

#include "books/service.h"
#include "platform/http/router.h"
#include "store/schema.h"
#include "support/temp_dir.h"
#include "web/routes.h"
#include "web/sessions.h"

namespace korvant::testing {
namespace {

// The only routes anybody may reach without logging in: the login page, the
// style sheet it loads, the static help texts and the embedded front-end files.
bool isOpenRoute(const http::Route& r) {
  static const std::set<std::string> open = {
      "/login", "GET /style", "GET /wiki/partial/entries", "GET /wiki/partial/events",
      "GET /wiki/partial/reference", "GET /wiki/partial/accounts"};
  return open.count(r.pattern) > 0 || r.pattern.rfind("GET /static/", 0) == 0;
}

TEST(RouteTable, EveryOtherRouteRedirectsToLoginWithoutASession) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  auto db = store::InitDB();
  ASSERT_TRUE(db.ok()) << db.error().message();
  auto service = books::InitServiceHanler(*db.value(), SystemClock());
  ASSERT_TRUE(service.ok()) << service.error().message();
  web::SessionTable sessions;
  web::WebContext ctx{*service.value(), sessions};
  http::Router router;
  web::RegisterRoutes(router, ctx);

  int protected_count = 0;
  for (const auto& route : router.routes()) {
    EXPECT_EQ(route.protected_route, !isOpenRoute(route)) << route.pattern;
    if (isOpenRoute(route)) continue;
    ++protected_count;
    for (const char* method : {"GET", "POST", "DELETE"}) {
      if (!route.method.empty() && route.method != method) continue;
      for (bool htmx : {false, true}) {
        http::Request req;
        req.method = method;
        req.path = route.path;
        req.headers.emplace("Cookie", "session_token=forged");
        if (htmx) req.headers.emplace("HX-Request", "true");
        http::Response res;
        router.Dispatch(req, res);
        if (htmx) {
          EXPECT_EQ(res.status, 200) << route.pattern;
          EXPECT_EQ(res.Header("HX-Redirect"), "/login") << route.pattern;
        } else {
          EXPECT_EQ(res.status, 303) << route.pattern << " " << method;
          EXPECT_EQ(res.Header("Location"), "/login") << route.pattern;
        }
        EXPECT_TRUE(res.body.empty()) << route.pattern;
      }
    }
  }
  EXPECT_GE(protected_count, 53);
}

}  // namespace
}  // namespace korvant::testing
