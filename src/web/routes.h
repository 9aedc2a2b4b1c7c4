// The route table: every URL of the system in one place.
#pragma once

#include "platform/http/router.h"
#include "web/context.h"

namespace korvant::web {

// Registers every route on router; protected ones behind RequireAuth.
void RegisterRoutes(http::Router& router, WebContext& ctx);

// Logs each request and answers CORS preflights (204) before routing.
http::Handler corsMiddleware(const http::Router& router);

}  // namespace korvant::web
