/*
 * Guards routes with a cookie session check and handles the password login that creates those
 * sessions. RequireAuth and LoginHandler answer htmx requests with an HX-Redirect header and other
 * requests with a 303, so htmx reloads the whole page. A successful POST login creates a session,
 * sets its token as the cookie that RequireAuth looks up on later requests, and sends the browser
 * to the root page.
 */
#include "web/auth.h"

#include <cstdlib>

#include "platform/bcrypt.h"
#include "platform/limits.h"
#include "platform/log.h"
#include "platform/templates.h"

namespace korvant::web {

namespace {
constexpr const char* kSessionCookie = "session_token";
}

void redirectTo(http::Request& req, http::Response& res, const std::string& path) {
  // htmx marks its requests with this header. The body is cleared so only the header answers.
  if (req.Header("HX-Request") == "true") {
    res.SetHeader("HX-Redirect", path);
    res.status = 200;
    res.body.clear();
    return;
  }
  res.Redirect(path, 303);
}

http::Handler RequireAuth(SessionTable& sessions, http::Handler next) {
  return [&sessions, next = std::move(next)](http::Request& req, http::Response& res) {
    auto token = req.Cookie(kSessionCookie);
    // A missing cookie and a token the table rejects are treated alike.
    if (token && sessions.Check(*token)) {
      req.context["admin"] = *token;
      next(req, res);
      return;
    }
    redirectTo(req, res, "/login");
  };
}

bool ValidCredentials(const std::string& password) {
  const char* hash = std::getenv("PASSWORD_HASH");
  // An unset or empty variable rejects every password without calling BcryptVerify.
  if (hash == nullptr || *hash == '\0') return false;
  return BcryptVerify(password, hash);
}

void writeHTMXError(http::Response& res, const std::string& message) {
  // Status 200 rather than an error code, since htmx applies swaps, including out-of-band ones,
  // only to successful responses by default.
  res.status = 200;
  res.SetHeader("Content-Type", "text/html");
  res.body = "<div id=\"errorMsg\" class=\"error-msg show\" hx-swap-oob=\"true\">" + message +
             "</div>";
}

http::Handler LoginHandler(WebContext& ctx) {
  return [&ctx](http::Request& req, http::Response& res) {
    if (req.method == "GET" || req.method == "HEAD") {
      TemplateDict dict("login");
      auto html = RenderTemplate("templates/pages/login.html", dict);
      if (!html.ok()) {
        LOG_ERROR("LoginHandler: template parse error: {}", html.error().message());
        res.Error(500, "template error: " + html.error().message());
        return;
      }
      res.Html(std::move(html.value()));
      return;
    }
    if (req.method != "POST") {
      res.Error(405, "invliad method");
      return;
    }
    // A wrong password answers 200 with the error box, not a 4xx, so the login page stays and
    // shows the message.
    if (!ValidCredentials(req.FormValue("password"))) {
      writeHTMXError(res, "Invalid password or TOTP. Please try again.");
      return;
    }
    auto created = ctx.sessions.Create(limits::kSessionTtl);
    if (!created.ok()) {
      LOG_ERROR("failed to create session: {}", created.error().message());
      res.Error(500, "internal error");
      return;
    }
    const auto& [token, session] = created.value();
    http::Cookie c;
    c.name = kSessionCookie;
    c.value = token;
    c.path = "/";
    // The cookie expires with the session: ExpiresAt becomes whole seconds since the epoch for the
    // HTTP date.
    c.expires = http::HttpDate(
        std::chrono::duration_cast<std::chrono::seconds>(session.ExpiresAt.time_since_epoch())
            .count());
    // Secure keeps the cookie off plain HTTP, HttpOnly hides it from scripts, and Lax withholds it
    // from cross-site subrequests.
    c.secure = true;
    c.http_only = true;
    c.same_site = "Lax";
    res.AddHeader("Set-Cookie", http::FormatSetCookie(c));
    // Same split between htmx and plain requests as redirectTo. The Set-Cookie header added above
    // goes out with either answer.
    if (req.Header("HX-Request") == "true") {
      res.SetHeader("HX-Redirect", "/");
      res.status = 200;
      return;
    }
    res.Redirect("/", 303);
  };
}

}  // namespace korvant::web
