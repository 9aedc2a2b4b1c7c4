// Pages, style sheet, help texts, the alert list and the health row, against
// the real binary.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "platform/timefmt.h"
#include "store/attachments.h"
#include "store/event_log.h"
#include "store/schema.h"
#include "support/server.h"
#include "support/temp_dir.h"

namespace korvant::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A server started over a ledger prepared before the start (alerts and the
// year list are computed at start-up only).
class PreparedServer {
 public:
  // prepare runs against data/app.db before the server opens it.
  explicit PreparedServer(const std::function<void(store::Db&)>& prepare = {},
                          std::map<std::string, std::string> env = {}) {
    // Builds the ledger under the temporary folder before any server exists, so the server sees
    // the prepared rows on its first open. A failed open or schema step throws, which ends the
    // test inside the constructor.
    std::filesystem::create_directories(dir.path() / "data");
    auto db = store::Db::Open((dir.path() / "data/app.db").string());
    if (!db.ok()) throw std::runtime_error(db.error().message());
    if (!store::CreateSchema(**db).ok()) throw std::runtime_error("schema");
    if (prepare) prepare(**db);
    // Drops this process's handle to the database before the server starts, so the server process
    // is the only one that keeps it open.
    db->reset();
    // std::map::emplace leaves a TZ the caller passed in place. Otherwise the server runs in UTC,
    // so times such as the newest backup in the health row are shown in UTC.
    env.emplace("TZ", "UTC0");
    server = std::make_unique<ServerProcess>(dir.path(), env);
    // Logs in once. Every Get below reuses this cookie unless it is told not to.
    cookie = server->Login();
  }
  // For tests that need files in place before the start.
  static void Noop(store::Db&) {}

  // Sends the stored session cookie, or no cookie when with_session is false. The redirect tests
  // use that to look logged out.
  httplib::Result Get(const std::string& path, bool with_session = true) const {
    httplib::Headers h;
    if (with_session) h.emplace("Cookie", cookie);
    return server->Client()->Get(path, h);
  }
  // A non-200 status is recorded as a failure without stopping the test. A request with no answer
  // returns a placeholder body, so the caller's substring checks fail instead of dereferencing an
  // empty result.
  std::string Body(const std::string& path) const {
    auto r = Get(path);
    if (!r) return "<no answer>";
    EXPECT_EQ(r->status, 200) << path << ": " << r->body;
    return r->body;
  }

  // Declared before server, so members are destroyed in reverse order: the server process goes
  // first and the folder it works in outlives it.
  TempDir dir;
  std::unique_ptr<ServerProcess> server;
  std::string cookie;
};

// Inserts one posted event with two DKK entries of 100, one on acco__A and one on acco__B with the
// amount in the other column, so each event adds exactly two entries. attachments adds that many
// attachment rows, all naming the same file path.
void AddEvent(store::Db& db, const std::string& id, const std::string& label,
              const std::string& date, int attachments = 0) {
  store::EventConstructure r;
  r.ID = store::CreateEventLogID();
  r.EventID = store::EventID(id);
  r.Label = label;
  // The parse result is dereferenced directly, so date must be a valid RFC 3339 timestamp.
  r.Date = *ParseRFC3339(date);
  r.CreatedBy = store::UserID("user");
  r.SourceInfo = "test";
  r.Status = store::EventStatus("posted");
  r.Entries = {
      store::Entry{store::CreateEntryID(), r.EventID, store::AccountID("acco__A"), 100, 0,
                   store::Currency("DKK")},
      store::Entry{store::CreateEntryID(), r.EventID, store::AccountID("acco__B"), 0, 100,
                   store::Currency("DKK")},
  };
  for (int i = 0; i < attachments; ++i) {
    r.Attachments.push_back(store::Attachment{store::CreateAttachmentID(), r.EventID, "a.pdf",
                                              "data/attachment/a.pdf", "application/pdf", 3, r.Date,
                                              "pdf"});
  }
  // A failed insert throws. Inside PreparedServer's prepare step that ends the test before the
  // server starts.
  Status st = store::InsertEvent(db, std::move(r), SystemClock());
  if (!st.ok()) throw std::runtime_error(st.error().message());
}

// One page under test: the logo caption and <title> text it must carry, and a marker that tells it
// apart from the other pages.
struct PageCase {
  const char* path;
  const char* caption;
  const char* title;
  const char* marker;  // something only this page holds
};

// Shared by the rendering, redirect and escaping tests, so a page added here is checked by all
// three.
const PageCase kPages[] = {
    {"/", "Dashboard", "Korvant", "id=\"cli-form\""},
    {"/result", "Result", "Korvant", "hx-get=\"/result/body\""},
    {"/balance", "Balance", "Balance", "hx-get=\"/balance/body\""},
    {"/accounts", "Accounts", "Korvant", "hx-get=\"/api/accounts\""},
    {"/notes", "Notes", "Korvant", "hx-get=\"/form/note\""},
    {"/alerts", "Alerts", "Korvant", "hx-get=\"/api/alerts\""},
    {"/audit", "Audit", "Korvant", "hx-get=\"/event-log\""},
    {"/wiki", "Wiki", "Korvant", "hx-get=\"/wiki/partial/entries\""},
    {"/settings", "Settings", "Korvant", "hx-get=\"/form/infomation\""},
};

TEST(Pages, EachRendersWithItsCaptionAndTheNavigationBar) {
  PreparedServer s;
  // The navigation links, in this order. (std::regex recurses once per byte
  // for [^]* and overflows the stack on a whole page in a sanitized build.)
  const std::vector<std::string> nav_links = {
      "href=\"/\">Dashboard</a>",
      "href=\"/result\">Result</a>",
      "href=\"/balance\">Balance</a>",
      "href=\"/accounts\">Accounts</a>",
      "href=\"/notes\">Notes</a>",
      "href=\"/alerts\">Alerts</a>",
      "href=\"/audit\">Audit</a>",
      "href=\"/wiki\">wiki</a>",
      "class=\"topbar-right\"><a href=\"/settings\">Settings</a>"};
  // Each link is searched for starting just past the previous match, so the check passes only if
  // all links appear in this order. If Balance appeared only before Result, the search for Balance
  // would start after Result, find nothing and return false.
  const auto has_nav_in_order = [&](const std::string& body) {
    std::size_t at = 0;
    for (const std::string& link : nav_links) {
      at = body.find(link, at);
      if (at == std::string::npos) return false;
      at += link.size();
    }
    return true;
  };
  for (const PageCase& p : kPages) {
    auto r = s.Get(p.path);
    ASSERT_TRUE(r) << p.path;
    EXPECT_EQ(r->status, 200) << p.path;
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/html; charset=utf-8") << p.path;
    const std::string& body = r->body;
    EXPECT_THAT(body, HasSubstr(std::string("<span class=\"logo\">") + p.caption + "</span>"))
        << p.path;
    EXPECT_THAT(body, HasSubstr(std::string("<title>") + p.title + "</title>")) << p.path;
    EXPECT_TRUE(has_nav_in_order(body)) << p.path;
    EXPECT_THAT(body, HasSubstr("<link rel=\"stylesheet\" href=\"style\">")) << p.path;
    EXPECT_THAT(body, HasSubstr("<script src=\"/static/htmx.min.js\">")) << p.path;
    EXPECT_THAT(body, HasSubstr(p.marker)) << p.path;
    // Nothing is loaded from another host.
    EXPECT_THAT(body, Not(HasSubstr("http://"))) << p.path;
    EXPECT_THAT(body, Not(HasSubstr("https://"))) << p.path;
    EXPECT_THAT(body, Not(HasSubstr("//cdn"))) << p.path;
  }
}

// Without a cookie, a plain request gets 303 to /login. A request carrying HX-Request gets 200
// with an HX-Redirect header instead.
TEST(Pages, WithoutASessionTheyRedirectToLogin) {
  PreparedServer s;
  for (const PageCase& p : kPages) {
    auto r = s.Get(p.path, /*with_session=*/false);
    ASSERT_TRUE(r) << p.path;
    EXPECT_EQ(r->status, 303) << p.path;
    EXPECT_EQ(r->get_header_value("Location"), "/login") << p.path;

    auto htmx = s.server->Client()->Get(p.path, httplib::Headers{{"HX-Request", "true"}});
    ASSERT_TRUE(htmx) << p.path;
    EXPECT_EQ(htmx->status, 200) << p.path;
    EXPECT_EQ(htmx->get_header_value("HX-Redirect"), "/login") << p.path;
  }
  // The alert list and the health row are fragments, yet they sit behind the same session check as
  // the full pages.
  for (const char* path : {"/api/alerts", "/health/fragment"}) {
    auto r = s.Get(path, false);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 303) << path;
  }
}

// The style sheet, the fonts it names and the wiki partials are all fetched without a session,
// showing that they are open routes.
TEST(Pages, StyleSheetAndHelpTextsAreOpen) {
  PreparedServer s(PreparedServer::Noop);
  auto css = s.Get("/style", /*with_session=*/false);
  ASSERT_TRUE(css);
  EXPECT_EQ(css->status, 200);
  EXPECT_EQ(css->get_header_value("Content-Type"), "text/css; charset=utf-8");
  // get_header_value returns an empty string for a missing header, so this expects no
  // Cache-Control header at all.
  EXPECT_EQ(css->get_header_value("Cache-Control"), "");
  for (const char* font : {"jetbrains-mono-latin-400-normal", "jetbrains-mono-latin-700-normal",
                           "dm-mono-latin-400-normal", "dm-mono-latin-500-normal",
                           "dm-sans-latin-400-normal", "dm-sans-latin-700-normal"}) {
    const std::string url = std::string("/static/fonts/") + font + ".woff2";
    EXPECT_THAT(css->body, HasSubstr("url(\"" + url + "\")")) << font;
    // The font the style sheet names is really served.
    auto file = s.Get(url, false);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->status, 200) << url;
    EXPECT_EQ(file->get_header_value("Content-Type"), "font/woff2") << url;
  }
  // Neither an absolute URL nor an @import, so the sheet pulls nothing from another host.
  EXPECT_THAT(css->body, Not(HasSubstr("http")));
  EXPECT_THAT(css->body, Not(HasSubstr("@import")));
  // The classes the login page and the fragments rely on are styled.
  for (const char* cls : {".login-gate",      ".login-box",        ".wordmark",
                          ".login-btn",       ".error-msg",        ".show",
                          ".topbar",          ".panel-header",     ".main-row",
                          ".alert-row",       ".health-row",       ".metric-val",
                          ".cli-history",     ".cli-suggestions",  ".year-row",
                          ".sidebar-item",    ".htmx-indicator",   "--primary-color",
                          "--bodybackground", "--headerbackground"}) {
    EXPECT_THAT(css->body, HasSubstr(cls)) << cls;
  }

  // Each help partial is paired with a word its text must contain.
  const std::pair<const char*, const char*> partials[] = {
      {"/wiki/partial/entries", "AccountID"},
      {"/wiki/partial/events", "synthetic"},
      {"/wiki/partial/reference", "References"},
      {"/wiki/partial/accounts", "Accounts"},
  };
  for (const auto& [path, text] : partials) {
    auto r = s.Get(path, /*with_session=*/false);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 200) << path;
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/html; charset=utf-8") << path;
    EXPECT_THAT(r->body, HasSubstr(text)) << path;
  }
}

// No login and no ledger here, only a config naming a company and a number. Neither value may leak
// into the open help texts, which are fetched with no cookie.
TEST(Pages, HelpTextsHoldNoCompanyData) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "data");
  WriteFile(dir.path() / "data/config.json", R"({"Name":"Zyxwv Holding ApS","CVR":31415926})");
  ServerProcess s(dir.path());
  for (const char* path : {"/wiki/partial/entries", "/wiki/partial/events",
                           "/wiki/partial/reference", "/wiki/partial/accounts"}) {
    auto r = s.Client()->Get(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_THAT(r->body, Not(HasSubstr("Zyxwv"))) << path;
    EXPECT_THAT(r->body, Not(HasSubstr("31415926"))) << path;
  }
}

// A fresh folder has no config.json, so the dashboard loads the company form into #mainform on
// page load. Once a config file exists, even the empty JSON object, the loader is gone but the
// #mainform target remains.
TEST(Pages, DashboardLoadsTheCompanyFormOnlyWhileUnconfigured) {
  const std::string loader =
      "hx-get=\"/form/infomation\" hx-trigger=\"load\" hx-target=\"#mainform\"";
  {
    PreparedServer fresh;
    EXPECT_THAT(fresh.Body("/"), HasSubstr(loader));
    // The result and balance pages get the flag too, but load nothing by it.
    EXPECT_THAT(fresh.Body("/result"), Not(HasSubstr("/form/infomation")));
  }
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "data");
  WriteFile(dir.path() / "data/config.json", "{}");
  ServerProcess configured(dir.path());
  auto r = configured.Client()->Get("/", httplib::Headers{{"Cookie", configured.Login()}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_THAT(r->body, Not(HasSubstr("/form/infomation")));
  EXPECT_THAT(r->body, HasSubstr("id=\"mainform\""));
}

// Four events are inserted out of date order and only one has attachments. The fragment must list
// the other three by event date (January, February, March) and leave out the documented one.
TEST(Alerts, ListedInEventDateOrder) {
  PreparedServer s([](store::Db& db) {
    AddEvent(db, "event__march", "March", "2024-03-01T00:00:00Z");
    AddEvent(db, "event__january", "January", "2024-01-15T00:00:00Z");
    AddEvent(db, "event__documented", "Documented", "2024-01-01T00:00:00Z", 2);
    AddEvent(db, "event__february", "February", "2024-02-10T00:00:00Z");
  });
  // The exact markup of one alert row, tabs and newlines included, because the body is compared as
  // a whole.
  auto row = [](const std::string& id) {
    return "\n\t\t\t\t<div class=\"main-row alert-row\">\n\t\t\t\t\t<span>Event missing "
           "attachment</span>\n\t\t\t\t\t<span>" +
           id + "</span>\n\t\t\t\t\t</div>";
  };
  auto r = s.Get("/api/alerts?fragment=yes");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(r->body, row("event__january") + row("event__february") + row("event__march"));
}

// With no events the alert list is an empty body, not an empty-state message.
TEST(Alerts, NoEventsGiveAnEmptyFragment) {
  PreparedServer s;
  auto r = s.Get("/api/alerts");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "");
}

// Returns the text of the metric-val div that directly follows the metric-label div with this
// label. label is placed into the regex unescaped, so it must hold no regex metacharacters. A
// missing tile gives a string naming the label, which then shows up in the failing EXPECT_EQ.
std::string Tile(const std::string& body, const std::string& label) {
  std::smatch m;
  const std::regex re("<div class=\"metric-label\">" + label +
                      "</div><div class=\"metric-val[^\"]*\"[^>]*>([^<]*)</div>");
  return std::regex_search(body, m, re) ? m[1].str() : "<no tile " + label + ">";
}

// Three events of two entries each give 6 entries. Two events lack attachments, so alerts reads 2.
// No backup folder exists, so the backup tile says never, and Space is the data folder size in MB
// with two decimals.
TEST(Health, CountsAlertsAndSpace) {
  PreparedServer s([](store::Db& db) {
    AddEvent(db, "event__one", "One", "2024-01-01T00:00:00Z");
    AddEvent(db, "event__two", "Two", "2024-01-02T00:00:00Z");
    AddEvent(db, "event__three", "Three", "2024-01-03T00:00:00Z", 1);
  });
  auto r = s.Get("/health/fragment");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/html; charset=utf-8");
  const std::string& body = r->body;
  EXPECT_THAT(body, HasSubstr("<div id=\"health-status\" class=\"health-row\">"));
  EXPECT_EQ(Tile(body, "events"), "3");
  EXPECT_EQ(Tile(body, "entries"), "6");
  EXPECT_EQ(Tile(body, "Health"), "ok");
  EXPECT_EQ(Tile(body, "alerts"), "2");
  EXPECT_EQ(Tile(body, "Backup Last"), "never");
  EXPECT_TRUE(std::regex_match(Tile(body, "Space"), std::regex("[0-9]+\\.[0-9]{2} MB")))
      << Tile(body, "Space");
  EXPECT_THAT(body, HasSubstr("id=\"m-ping\""));
  EXPECT_THAT(body, HasSubstr("hx-get=\"/entry/balance\""));
  EXPECT_THAT(body, HasSubstr("hx-post=\"/backup\""));
}

TEST(Health, NoAlertsShowNoneAndTheNewestBackupIsShown) {
  PreparedServer s;
  // With no alerts the tile shows the word None, not 0.
  EXPECT_EQ(Tile(s.Body("/health/fragment"), "alerts"), "None");

  const auto backup = s.dir.path() / "backup";
  std::filesystem::create_directories(backup);
  // Writes a one-byte file and sets both its access and modification times to the given instant.
  auto touch = [&](const std::string& name, const std::string& when) {
    WriteFile(backup / name, "x");
    const auto t = std::chrono::system_clock::to_time_t(ParseRFC3339(when)->ToSys());
    utimbuf times{t, t};
    ASSERT_EQ(::utime((backup / name).c_str(), &times), 0);
  };
  touch("backup-2024-05-06.xlsx", "2024-05-06T07:08:09Z");
  touch("backup-2023-01-01.xlsx", "2023-01-01T10:00:00Z");
  touch("notes.xlsx", "2025-01-01T10:00:00Z");             // not a backup
  touch("backup-2026-01-01.txt", "2026-01-01T10:00:00Z");  // not a workbook
  // Only files named like backups and ending in .xlsx count: notes.xlsx and the .txt are newer but
  // ignored, and the 2024 file wins over the 2023 one. The time 07:08 can only come from the file
  // time, since the names carry no time of day. It is shown as day/month/year.
  EXPECT_EQ(Tile(s.Body("/health/fragment"), "Backup Last"), "06/05/2024 07:08");
}

TEST(Health, MissingDataFolderIs500) {
  PreparedServer s;
  // Warm the connection pool so the counts still work without the folder.
  ASSERT_EQ(s.Get("/health/fragment")->status, 200);
  // Moving data away makes the size step fail. The server answers 500 with that error text, even
  // though the counts can still be read.
  std::filesystem::rename(s.dir.path() / "data", s.dir.path() / "moved");
  auto r = s.Get("/health/fragment");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(r->body,
            "failed to calculate data folder size: lstat data: no such file or directory\n");
}

// An event id and label holding tags must never reach any page as raw markup. The alert row shows
// the id with < and > escaped.
TEST(Escaping, MarkupFromTheLedgerIsShownEscaped) {
  PreparedServer s([](store::Db& db) {
    AddEvent(db, "event__<b>bold</b>", "<i>label</i>", "2024-01-01T00:00:00Z");
  });
  for (const PageCase& p : kPages) {
    const std::string body = s.Body(p.path);
    EXPECT_THAT(body, Not(HasSubstr("<b>bold"))) << p.path;
    EXPECT_THAT(body, Not(HasSubstr("<i>label"))) << p.path;
  }
  const std::string alerts = s.Body("/api/alerts");
  EXPECT_THAT(alerts, HasSubstr("<span>event__&lt;b&gt;bold&lt;/b&gt;</span>"));
  EXPECT_THAT(alerts, Not(HasSubstr("<b>")));
}

}  // namespace
}  // namespace korvant::testing
