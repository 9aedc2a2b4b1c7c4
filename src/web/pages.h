// The full pages: dashboard, result, balance, accounts, notes, alerts, audit,
// wiki and settings, each a shell with the navigation bar whose panels fetch
// their contents as fragments; plus the style sheet and the help texts.
#pragma once

#include <string>

#include "platform/http/message.h"
#include "platform/http/router.h"
#include "web/context.h"

namespace korvant::web {

http::Handler WebsiteShellHandler(WebContext& ctx);
http::Handler WebsiteResultsHandler(WebContext& ctx);
http::Handler WebsiteBalanceHandler(WebContext& ctx);
http::Handler WebsiteAccountsHandler(WebContext& ctx);
http::Handler WebsiteNotesHandler(WebContext& ctx);
http::Handler WebsiteAlertsHandler(WebContext& ctx);
http::Handler WebsiteAuditHandler(WebContext& ctx);
http::Handler WebsiteWikiHandler(WebContext& ctx);
// The settings page: navigation bar and the company-information form.
http::Handler WebsitePreferencesHandler(WebContext& ctx);

// The style sheet (open: the login page loads it too).
http::Handler WebsiteSettingsHandler();

// Renders the template at path with no data (static help texts).
http::Handler partialHandler(const std::string& path);
// The four open help-text routes under /wiki/partial/.
void RegisterWikiPartial(http::Router& router);

}  // namespace korvant::web
