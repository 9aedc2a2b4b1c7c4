/*
 * Builds the server's whole route table and the request wrapper in front of it. RegisterRoutes
 * serves the embedded front-end files, the login page, the style sheet and the help texts without
 * a session, and wraps every other page, fragment, form and API handler in RequireAuth with the
 * context's session table. corsMiddleware sits in front of the finished router: it logs each
 * request, adds the CORS method and header lists, answers OPTIONS itself, and hands everything
 * else to Dispatch. It holds the router by reference, so the router has to outlive the handler it
 * returns.
 */
#include "web/routes.h"

#include "books/backup.h"
#include "books/yearly_report.h"
#include "platform/embedded.h"
#include "platform/log.h"
#include "posting/attachment_intake.h"
#include "posting/cli.h"
#include "posting/company_form.h"
#include "posting/event_forms.h"
#include "posting/ledger_api.h"
#include "posting/pickers.h"
#include "web/alerts.h"
#include "web/auth.h"
#include "web/balance_views.h"
#include "web/health.h"
#include "web/pages.h"

namespace korvant::web {
namespace {

// Picks the type from the name's suffix alone. Example: "assets/htmx.min.js" gives
// text/javascript, while "assets/logo.png" matches no rule and falls through to
// application/octet-stream.
std::string contentTypeFor(std::string_view name) {
  auto ends = [&](std::string_view s) {
    // The length check must come first: without it, name.size() - s.size() would wrap around for a
    // short name and substr would throw std::out_of_range.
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
  // Each URL is the embedded name with its first kPrefix.size() characters dropped, so
  // "assets/fonts/a.woff2" is served at GET /static/fonts/a.woff2.
  constexpr std::string_view kPrefix = "assets/";
  for (std::string_view name : ListEmbedded(kPrefix)) {
    std::string url = "GET /static/" + std::string(name.substr(kPrefix.size()));
    std::string type = contentTypeFor(name);
    // The bytes are looked up once, at registration; each request copies them into the body.
    std::string_view bytes = *ReadEmbedded(name);
    // type and bytes are captured by value, so every route keeps its own pair after the loop
    // variables are gone; the false flag is the one open() passes.
    router.Handle(url, [type, bytes](http::Request&, http::Response& res) {
      res.SetHeader("Content-Type", type);
      // 31536000 seconds is 365 days, and immutable tells browsers not to revalidate within that
      // time.
      res.SetHeader("Cache-Control", "public, max-age=31536000, immutable");
      res.body.assign(bytes);
    }, false);
  }
}

}  // namespace

void RegisterRoutes(http::Router& router, WebContext& ctx) {
  // Registers the handler as given, with the flag false.
  auto open = [&](const std::string& pattern, http::Handler h) {
    router.Handle(pattern, std::move(h), false);
  };
  // Same as open but wraps the handler in RequireAuth over ctx.sessions and passes true. Both
  // helpers capture router and ctx by reference, which is fine because they are only called inside
  // this function.
  auto auth = [&](const std::string& pattern, http::Handler h) {
    router.Handle(pattern, RequireAuth(ctx.sessions, std::move(h)), true);
  };

  // Login and the files every page loads.
  open("/login", LoginHandler(ctx));
  registerStatic(router);

  // Pages.
  auth("/{$}", WebsiteShellHandler(ctx));
  // Each page handler is built once, here, so its template path, caption and the reference to ctx
  // are fixed at start-up.
  auth("GET /result", WebsiteResultsHandler(ctx));
  auth("GET /balance", WebsiteBalanceHandler(ctx));
  auth("GET /accounts", WebsiteAccountsHandler(ctx));
  auth("GET /notes", WebsiteNotesHandler(ctx));
  auth("GET /alerts", WebsiteAlertsHandler(ctx));
  auth("GET /audit", WebsiteAuditHandler(ctx));
  auth("GET /wiki", WebsiteWikiHandler(ctx));
  auth("GET /settings", WebsitePreferencesHandler(ctx));
  // Open, unlike the pages around it; the handler reads the embedded style sheet on every request.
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
  auth("/form/buy", posting::Buyevent(ctx.service));
  // Unlike the other event forms, this one is built without the service.
  auth("/form/buyF", posting::BuyFinancialevent());
  auth("/form/feesF", posting::FinancialExpensesevent(ctx.service));
  auth("/form/sell", posting::Sellevent(ctx.service));
  auth("/form/indskud", posting::Indskudevent(ctx.service));
  auth("/form/varelager", posting::BuyVareLager(ctx.service));
  auth("/form/note", posting::FormNote(ctx.service));
  auth("/form/infomation", posting::InfomationForm(ctx.service));
  auth("POST /form/add-attachment", posting::AddAttachment(ctx.service));
  // The field fragments take no arguments and do not depend on the service.
  auth("GET /field/moms", posting::FieldMoms());
  auth("GET /field/longterm_yes", posting::FieldLongTermYes());
  auth("GET /field/longterm_no", posting::FieldLongTermNo());
  auth("GET /field/short_material", posting::FieldShortMaterial());
  auth("GET /field/short_immaterial", posting::FieldShortImmaterial());
  auth("GET /field/long_material", posting::FieldLongMaterial());
  auth("GET /field/long_immaterial", posting::FieldLongImmaterial());

  // Accounts, references and pickers.
  auth("GET /entry/balance", GetEntryBalance(ctx));
  auth("GET /accounts/view", SectionView(ctx));
  auth("GET /accounts/entries/sum", GetAccountEntriesSum(ctx));
  auth("POST /accounts/make", posting::MakeAccountEntry(ctx.service));
  auth("GET /accounts/get", posting::GetAccountOptionInSection(ctx.service));
  auth("GET /reference/get", posting::GetReferenceOptionInSection(ctx.service));
  auth("POST /reference/make", posting::MakeReference(ctx.service));
  auth("GET /section/accounts", posting::GetAccountsInSection(ctx.service));

  // Command line.
  auth("/cli", posting::CLIHandler(ctx.service));
  auth("/cli/complete", posting::CLICompleteHandler(ctx.service));

  // Ledger API.
  auth("GET /api/events", posting::GetEvents(ctx.service));
  // Registered without a method, unlike GET /api/events above, so the method is not fixed by the
  // pattern.
  auth("/api/event", posting::EventHandler(ctx.service));
  auth("GET /event-log", posting::EventLogHandler(ctx.service));
  auth("GET /api/chain/verify", posting::VerifyChainHandler(ctx.service));
  auth("GET /api/alerts", GetAlerts(ctx.service));
  auth("GET /api/accounts/uninit", posting::GetUninitializedAccounts(ctx.service));
  // Deletion goes through POST rather than a DELETE route.
  auth("POST /api/events/delete", posting::DeleteEvent(ctx.service));
  auth("/api/attachment", posting::Attachment(ctx.service));
  auth("/api/attachments", posting::GetAttachments(ctx.service));
  auth("GET /api/notes", posting::GetNotes(ctx.service));
  auth("GET /api/accounts", posting::GetAccounts(ctx.service));

  // Yearly report and backup.
  auth("POST /report/render/yearly", books::RenderReport(ctx.service));
  // The backup handler writes a workbook under backup/ in the working directory, as the backup
  // tests show.
  auth("POST /backup", books::Backup(ctx.service));
  auth("GET /report/list", books::ReportList(ctx.service));
  auth("GET /report/download", books::DownloadReport(ctx.service));
  auth("GET /form/ledelsesberetning", books::EditBeretning(ctx.service));
  auth("POST /form/ledelsesberetning", books::StoreBeretning(ctx.service));
}

// Runs for every request before routing, whether or not the route needs a session.
http::Handler corsMiddleware(const http::Router& router) {
  return [&router](http::Request& req, http::Response& res) {
    LOG_INFO("Incoming request: {} {} from {}", req.method, req.path, req.Header("Origin"));
    // Set before Dispatch, so these headers are already on the response every handler receives.
    res.SetHeader("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS");
    res.SetHeader("Access-Control-Allow-Headers", "Content-Type, Authorization");
    // Preflights return 204 with no body and never reach the router, so RequireAuth never sees
    // them.
    if (req.method == "OPTIONS") {
      res.status = 204;
      return;
    }
    router.Dispatch(req, res);
  };
}

}  // namespace korvant::web
