// The session check in front of every protected route, and the login page.
#pragma once

#include <string>

#include "platform/http/message.h"
#include "web/context.h"

namespace korvant::web {

// htmx requests get 200 with HX-Redirect (htmx then loads the page whole);
// others a 303 See Other.
void redirectTo(http::Request& req, http::Response& res, const std::string& path);

// Passes requests with a live session (token attached under "admin") to
// next; sends everything else to /login.
http::Handler RequireAuth(SessionTable& sessions, http::Handler next);

// True exactly when password matches the bcrypt hash in PASSWORD_HASH, read
// anew on every call. An empty, missing or malformed hash matches nothing.
bool ValidCredentials(const std::string& password);

// The out-of-band error box htmx swaps into the page (fixed texts only).
void writeHTMXError(http::Response& res, const std::string& message);

http::Handler LoginHandler(WebContext& ctx);

}  // namespace korvant::web
