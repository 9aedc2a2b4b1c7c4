// The command line, attachment and ledger routes through the real server:
// wired behind the session check, and what the HTTP layer makes of their
// answers (ranges, headers).
#include <gtest/gtest.h>

#include <regex>

#include "support/server.h"

namespace korvant::testing {
namespace {

// Returns capture group 1 of the first match of pattern in text, or an empty string when nothing
// matches. Each pattern passed here must therefore hold one group, and callers turn an empty
// result into a failed assertion.
std::string firstMatch(const std::string& text, const std::string& pattern) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(pattern)))
    return "";
  return m[1].str();
}

// One LoggedInServer is started for the whole suite and shared by every test, so records made by
// one test stay visible to the next. The tests therefore look up their own ids instead of counting
// rows.
class LedgerHttpTest : public ::testing::Test {
public:
  static void SetUpTestSuite() { server_ = new LoggedInServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static LoggedInServer* server_;

  // Runs one command through the logged-in POST /cli route and returns the answer body. When no
  // answer came, it records a failure and returns an empty string.
  std::string Cli(const std::string& cmd) {
    auto r = server_->PostForm("/cli", {{"cmd", cmd}});
    EXPECT_TRUE(r);
    return r ? r->body : "";
  }
};
LoggedInServer* LedgerHttpTest::server_ = nullptr;

TEST_F(LedgerHttpTest, RoutesSitBehindTheSessionCheck) {
  // A bare client carries none of the logged-in session's headers, so each route must redirect to
  // /login instead of answering, POST /cli included.
  auto c = server_->server->Client();
  for (const char* path : {"/api/chain/verify", "/api/events", "/event-log?id=x", "/api/notes"}) {
    auto r = c->Get(path);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 303) << path;
    EXPECT_EQ(r->get_header_value("Location"), "/login") << path;
  }
  auto r = c->Post("/cli", httplib::Params{{"cmd", "help"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 303);
}

TEST_F(LedgerHttpTest, CommandLineOverHttp) {
  // The command route only accepts POST; a GET gets 405 with a plain-text line.
  auto r = server_->Get("/cli");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 405);
  EXPECT_EQ(r->body, "method not allowed\n");

  r = server_->PostForm("/cli", {{"cmd", "health"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/html");
  EXPECT_NE(r->body.find("<div class=\"cli-output\">service healthy</div>"), std::string::npos);

  // Completion answers a JSON array of the matching commands; the prefix "hel" matches only
  // "help".
  r = server_->Get("/cli/complete?q=hel");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(r->body, "[\"help\"]");
}

TEST_F(LedgerHttpTest, DeleteFromListTriggersReload) {
  // The event id is read from the command's confirmation text. An empty result means the command
  // failed or its wording no longer matches the pattern.
  const std::string ev =
      firstMatch(Cli("event add \"Chairs bought\" 03/11/2025"), "event created: (event__\\w+)");
  ASSERT_FALSE(ev.empty());
  auto list = server_->Get("/api/events", true);
  ASSERT_TRUE(list);
  EXPECT_NE(list->body.find(ev), std::string::npos);

  auto c = server_->server->Client();
  // A successful deletion answers an empty 200 whose only signal is the HX-Trigger header set to
  // itemDeleted.
  auto r = c->Delete("/api/event?id=" + ev, server_->Headers(true));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "");
  EXPECT_EQ(r->get_header_value("HX-Trigger"), "itemDeleted");

  list = server_->Get("/api/events", true);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->body.find(ev), std::string::npos);
  // The deleted event leaves the list, but its history is still served and shows a deleted status.
  auto hist = server_->Get("/event-log?id=" + ev, true);
  ASSERT_TRUE(hist);
  EXPECT_NE(hist->body.find("status-deleted"), std::string::npos) << hist->body;
}

TEST_F(LedgerHttpTest, UploadAndRangedDownload) {
  const std::string ev =
      firstMatch(Cli("event add \"Invoice 2025-17\" 10/05/2025"), "event created: (event__\\w+)");
  ASSERT_FALSE(ev.empty());
  std::string pdf = "%PDF-1.7\n";
  for (int i = 0; i < 200; ++i)
    pdf += "3 0 obj << /Type /Font /Subtype /Type1 >> endobj\n";

  // The form route takes nothing without a file.
  auto r = server_->PostMultipart("/form/add-attachment", {{"id", ev, "", ""}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "");

  // The API route takes the upload even with an upper-case extension. The listing then shows the
  // stored path as the attachment id plus .pdf.zst.
  r = server_->PostMultipart("/api/attachment",
                             {{"id", ev, "", ""}, {"attachment", pdf, "invoice.PDF", ""}});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  auto listing = server_->Get("/api/attachments?id=" + ev, true);
  ASSERT_TRUE(listing);
  const std::string id = firstMatch(listing->body, "<div>(attach__\\w+)</div>");
  ASSERT_FALSE(id.empty()) << listing->body;
  EXPECT_NE(listing->body.find("data/attachment/" + id + ".pdf.zst"), std::string::npos);

  auto c = server_->server->Client();
  auto headers = server_->Headers();
  // A plain GET returns the whole restored file under its original name, with nosniff and a
  // Content-Length equal to the uncompressed size.
  r = c->Get("/api/attachment?id=" + id, headers);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, pdf);
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/pdf");
  EXPECT_EQ(r->get_header_value("Content-Disposition"), "inline; filename=\"invoice.PDF\"");
  EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(r->get_header_value("Content-Length"), std::to_string(pdf.size()));

  // pdf begins "%PDF-1.7\n", so the inclusive bytes 5 to 8 are "1.7\n". The answer is a 206 with
  // the full size after the slash in Content-Range.
  headers.emplace("Range", "bytes=5-8");
  r = c->Get("/api/attachment?id=" + id, headers);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 206);
  EXPECT_EQ(r->body, "1.7\n");
  EXPECT_EQ(r->get_header_value("Content-Range"), "bytes 5-8/" + std::to_string(pdf.size()));

  // After deletion the same id is unknown, so a download gets 404.
  r = c->Delete("/api/attachment?id=" + id, server_->Headers(true));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  r = c->Get("/api/attachment?id=" + id, server_->Headers());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
}

TEST_F(LedgerHttpTest, ChainVerifyFragment) {
  // The shared server may already hold records from other tests, so the count in the verified
  // message is matched by pattern rather than compared.
  Cli("event add \"Chain check event\" 01/01/2025");
  auto r = server_->Get("/api/chain/verify", true);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(
      std::regex_search(r->body, std::regex("chain-verify green\">Chain verified: \\d+ records")))
      << r->body;
  auto audit = server_->Get("/audit");
  ASSERT_TRUE(audit);
  // The audit page loads the verification fragment through hx-get rather than embedding its
  // result.
  EXPECT_NE(audit->body.find("hx-get=\"/api/chain/verify\""), std::string::npos);
}

} // namespace
} // namespace korvant::testing
