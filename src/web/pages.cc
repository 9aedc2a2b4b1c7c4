// Page handlers. Every page is the same recipe: render the navigation bar
// with the page's caption, insert it as trusted HTML, render the page.
// Templates are parsed once at start-up; one that did not parse makes its
// handler answer 500 "template error: ..." on every request.
#include "web/pages.h"

#include "platform/embedded.h"
#include "platform/log.h"
#include "platform/templates.h"

namespace korvant::web {
namespace {

constexpr const char* kNavTemplate = "templates/partial/nav.html";

// Shell pages also learn whether the company information has been saved.
enum class Record { kNavigation, kShell };

struct Page {
  const char* handler;  // for log lines
  const char* path;     // template
  const char* caption;  // Name in the navigation bar
  Record record;
};

http::Handler pageHandler(WebContext& ctx, Page page) {
  return [&ctx, page](http::Request&, http::Response& res) {
    TemplateDict dict(page.path);
    dict.SetValue("NAME", page.caption);

    auto nav = RenderTemplate(kNavTemplate, dict);
    if (!nav.ok()) {
      res.Error(500, "could not parse nav.html: " + nav.error().message());
      return;
    }
    dict.SetValue("NAVIGATION", *nav);
    if (page.record == Record::kShell && !ctx.service.Configured()) {
      dict.ShowSection("UNCONFIGURED");
    }

    // A cached template only fails to render when it did not parse.
    auto html = RenderTemplate(page.path, dict);
    if (!html.ok()) {
      LOG_ERROR("{}: template parse error: {}", page.handler, html.error().message());
      res.Error(500, "template error: " + html.error().message());
      return;
    }
    res.Html(std::move(html).value());
  };
}

}  // namespace

http::Handler WebsiteShellHandler(WebContext& ctx) {
  return pageHandler(
      ctx, {"WebsiteShellHandler", "templates/pages/index.html", "Dashboard", Record::kShell});
}

http::Handler WebsiteResultsHandler(WebContext& ctx) {
  return pageHandler(
      ctx, {"WebsiteResultsHandler", "templates/pages/result.html", "Result", Record::kShell});
}

http::Handler WebsiteBalanceHandler(WebContext& ctx) {
  return pageHandler(
      ctx, {"WebsiteBalanceHandler", "templates/pages/balance.html", "Balance", Record::kShell});
}

http::Handler WebsiteAccountsHandler(WebContext& ctx) {
  return pageHandler(ctx, {"WebsiteAccountsHandler", "templates/pages/accounts.html", "Accounts",
                           Record::kNavigation});
}

http::Handler WebsiteNotesHandler(WebContext& ctx) {
  return pageHandler(
      ctx, {"WebsiteNotesHandler", "templates/pages/notes.html", "Notes", Record::kNavigation});
}

http::Handler WebsiteAlertsHandler(WebContext& ctx) {
  return pageHandler(
      ctx, {"WebsiteAlertsHandler", "templates/pages/alerts.html", "Alerts", Record::kNavigation});
}

http::Handler WebsiteAuditHandler(WebContext& ctx) {
  return pageHandler(
      ctx, {"WebsiteAuditHandler", "templates/pages/audit.html", "Audit", Record::kNavigation});
}

http::Handler WebsiteWikiHandler(WebContext& ctx) {
  return pageHandler(
      ctx, {"WebsiteWikiHandler", "templates/pages/wiki.html", "Wiki", Record::kNavigation});
}

http::Handler WebsitePreferencesHandler(WebContext& ctx) {
  return pageHandler(ctx, {"WebsitePreferencesHandler", "templates/pages/settings.html", "Settings",
                           Record::kNavigation});
}

http::Handler WebsiteSettingsHandler() {
  return [](http::Request&, http::Response& res) {
    auto css = ReadEmbedded("templates/pages/style.css");
    if (!css) {
      LOG_ERROR("WebsiteSettingsHandler: read error: {}", "templates/pages/style.css not embedded");
      res.Error(500, "could not load stylesheet");
      return;
    }
    res.status = 200;
    res.SetHeader("Content-Type", "text/css; charset=utf-8");
    res.body.assign(*css);
  };
}

}  // namespace korvant::web
