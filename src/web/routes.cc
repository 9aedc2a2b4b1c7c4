#include "web/routes.h"

#include "books/backup.h"
#include "books/yearly_report.h"
#include "platform/embedded.h"
#include "platform/log.h"
#include "posting/attachment_intake.h"
#include "posting/cli.h"
#include "posting/ledger_api.h"
#include "web/alerts.h"
#include "web/auth.h"
#include "web/balance_views.h"
#include "web/health.h"
#include "web/pages.h"

namespace korvant::web {
namespace {

// A route whose handler is still to be built answers this, behind the
// session check like the finished one will be.
http::Handler NotImplemented() {
  return [](http::Request&, http::Response& res) { res.Error(501, "not implemented"); };
}

std::string contentTypeFor(std::string_view name) {
  auto ends = [&](std::string_view s) {
    return name.size() >= s.size() && name.substr(name.size() - s.size()) == s;
  };
  if (ends(".js")) return "text/javascript; charset=utf-8";
  if (ends(".woff2")) return "font/woff2";
  if (ends(".css")) return "text/css; charset=utf-8";
  return "application/octet-stream";
}

// Front-end files (htmx, fonts) compiled into the binary, open to everybody
// (the login page needs them) and cached for a long time: they change only
// with a new build.
void registerStatic(http::Router& router) {
  constexpr std::string_view kPrefix = "assets/";
  for (std::string_view name : ListEmbedded(kPrefix)) {
    std::string url = "GET /static/" + std::string(name.substr(kPrefix.size()));
    std::string type = contentTypeFor(name);
    std::string_view bytes = *ReadEmbedded(name);
    router.Handle(url, [type, bytes](http::Request&, http::Response& res) {
      res.SetHeader("Content-Type", type);
      res.SetHeader("Cache-Control", "public, max-age=31536000, immutable");
      res.body.assign(bytes);
    }, false);
  }
}

}  // namespace

void RegisterRoutes(http::Router& router, WebContext& ctx) {
  auto open = [&](const std::string& pattern, http::Handler h) {
    router.Handle(pattern, std::move(h), false);
  };
  auto auth = [&](const std::string& pattern, http::Handler h) {
    router.Handle(pattern, RequireAuth(ctx.sessions, std::move(h)), true);
  };

  // Login and the files every page loads.
  open("/login", LoginHandler(ctx));
  registerStatic(router);

  // Pages.
  auth("/{$}", WebsiteShellHandler(ctx));
  auth("GET /result", WebsiteResultsHandler(ctx));
  auth("GET /balance", WebsiteBalanceHandler(ctx));
  auth("GET /accounts", WebsiteAccountsHandler(ctx));
  auth("GET /notes", WebsiteNotesHandler(ctx));
  auth("GET /alerts", WebsiteAlertsHandler(ctx));
  auth("GET /audit", WebsiteAuditHandler(ctx));
  auth("GET /wiki", WebsiteWikiHandler(ctx));
  auth("GET /settings", WebsitePreferencesHandler(ctx));
  open("GET /style", WebsiteSettingsHandler());

  // Help texts (static, no company data).
  RegisterWikiPartial(router);

  // Balance and result views.
  auth("GET /option/years", YrOptions(ctx));
  auth("GET /balance/sections/sum", BalanceSectionSums(ctx));
  auth("GET /balance/sections", BalanceSection(ctx));
  auth("GET /balance/body", BalanceBody(ctx));
  auth("GET /result/body", ResultBody(ctx));

  // Health row.
  auth("GET /health/fragment", HealthFragmentHandler(ctx));

  // Event forms and their field fragments.
  auth("/form/buy", NotImplemented());
  auth("/form/buyF", NotImplemented());
  auth("/form/feesF", NotImplemented());
  auth("/form/sell", NotImplemented());
  auth("/form/indskud", NotImplemented());
  auth("/form/varelager", NotImplemented());
  auth("/form/note", NotImplemented());
  auth("/form/infomation", NotImplemented());
  auth("POST /form/add-attachment", posting::AddAttachment(ctx.service));
  auth("GET /field/moms", NotImplemented());
  auth("GET /field/longterm_yes", NotImplemented());
  auth("GET /field/longterm_no", NotImplemented());
  auth("GET /field/short_material", NotImplemented());
  auth("GET /field/short_immaterial", NotImplemented());

  // Accounts, references and pickers.
  auth("GET /entry/balance", GetEntryBalance(ctx));
  auth("GET /accounts/view", SectionView(ctx));
  auth("GET /accounts/entries/sum", GetAccountEntriesSum(ctx));
  auth("POST /accounts/make", NotImplemented());
  auth("GET /accounts/get", NotImplemented());
  auth("GET /reference/get", NotImplemented());
  auth("POST /reference/make", NotImplemented());
  auth("GET /section/accounts", NotImplemented());

  // Command line.
  auth("/cli", posting::CLIHandler(ctx.service));
  auth("/cli/complete", posting::CLICompleteHandler(ctx.service));

  // Ledger API.
  auth("GET /api/events", posting::GetEvents(ctx.service));
  auth("/api/event", posting::EventHandler(ctx.service));
  auth("GET /event-log", posting::EventLogHandler(ctx.service));
  auth("GET /api/chain/verify", posting::VerifyChainHandler(ctx.service));
  auth("GET /api/alerts", GetAlerts(ctx.service));
  auth("GET /api/accounts/uninit", NotImplemented());
  auth("POST /api/events/delete", posting::DeleteEvent(ctx.service));
  auth("/api/attachment", posting::Attachment(ctx.service));
  auth("/api/attachments", posting::GetAttachments(ctx.service));
  auth("GET /api/notes", posting::GetNotes(ctx.service));
  auth("GET /api/accounts", posting::GetAccounts(ctx.service));

  // Yearly report and backup.
  auth("POST /report/render/yearly", books::RenderReport(ctx.service));
  auth("POST /backup", books::Backup(ctx.service));
  auth("GET /report/list", books::ReportList(ctx.service));
  auth("GET /report/download", books::DownloadReport(ctx.service));
  auth("GET /form/ledelsesberetning", books::EditBeretning(ctx.service));
  auth("POST /form/ledelsesberetning", books::StoreBeretning(ctx.service));
}

http::Handler corsMiddleware(const http::Router& router) {
  return [&router](http::Request& req, http::Response& res) {
    LOG_INFO("Incoming request: {} {} from {}", req.method, req.path, req.Header("Origin"));
    res.SetHeader("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS");
    res.SetHeader("Access-Control-Allow-Headers", "Content-Type, Authorization");
    if (req.method == "OPTIONS") {
      res.status = 204;
      return;
    }
    router.Dispatch(req, res);
  };
}

}  // namespace korvant::web
