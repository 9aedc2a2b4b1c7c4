/*
 * Tests the balance and result HTTP handlers by calling each handler factory directly against a
 * BooksTest ledger, with no server running. The fixture loads the templates and sets the clock to
 * mid-2025, so the current year is 2025. It then wraps the fixture's service and a session table
 * in a WebContext. Get builds a GET request from a query, runs the handler the factory returns and
 * returns the filled response. Tests post ledger lines through the fixture and check the rendered
 * HTML fragments, the loader counts, the status codes and the error bodies.
 */
#include "web/balance_views.h"

#include <gtest/gtest.h>

#include "books/year_end.h"
#include "books/books_fixture.h"
#include "platform/templates.h"

namespace korvant::web {
namespace {

using books::testing::BooksTest;
using books::testing::Line;

class BalanceViewsTest : public BooksTest {
 protected:
  void SetUp() override {
    BooksTest::SetUp();
    LoadTemplates();
    SetNow("2025-06-01T12:00:00Z");  // the service's clock reads it
    // The context is built last, after the templates and the clock are set, and sessions_ is
    // declared before ctx_, so the session table exists whenever a handler runs.
    ctx_ = std::make_unique<WebContext>(WebContext{service(), sessions_});
  }

  // Each call builds a fresh handler from the factory, so no handler state carries over between
  // requests; the handler fills the status, headers and body of res.
  http::Response Get(http::Handler (*factory)(WebContext&), http::Params query) {
    http::Request req;
    req.method = "GET";
    req.query = std::move(query);
    http::Response res;
    factory(*ctx_)(req, res);
    return res;
  }

  SessionTable sessions_;
  std::unique_ptr<WebContext> ctx_;
};

TEST_F(BalanceViewsTest, YearOptionsStartWithTheCurrentYear) {
  // The current year comes first, labelled Current/2025, even when YearRange is empty or holds
  // only 2025; other years follow newest first without repeating 2025, so {2023, 2024, 2025} gives
  // Current/2025, 2024, 2023.
  const std::string current = "<option value=\"2025\">Current/2025</option>\n";
  struct Case {
    std::vector<int> range;
    std::string want;
  } cases[] = {
      {{2023, 2024, 2025},
       current + "<option value=\"2024\">2024</option>\n<option value=\"2023\">2023</option>\n"},
      {{2025}, current},
      {{}, current},
  };
  for (const auto& c : cases) {
    service().YearRange = c.range;
    // A second pass would show a different body or range if the first pass had added 2025 to
    // YearRange or reordered it.
    for (int i = 0; i < 2; ++i) {  // the range itself is left as it was
      auto res = Get(YrOptions, {});
      EXPECT_EQ(res.body, c.want);
      EXPECT_EQ(service().YearRange, c.range);
    }
  }
}

// Every loader in a body repeats the year, and the number of repeats is the loader count: 13 for
// the balance body and 8 for the result body. With no year, the clock's 2025 is used. An
// unparsable year gives 500, the parse error as the body and no loaders.
TEST_F(BalanceViewsTest, BodiesCarryTheYearIntoEveryLoader) {
  struct Case {
    http::Handler (*factory)(WebContext&);
    const char* year;
    int status;
    const char* want;
    int loaders;
  } cases[] = {
      {BalanceBody, "", 200, "\"year\": \"2025\"", 13},
      {BalanceBody, "2023", 200, "\"year\": \"2023\"", 13},
      {ResultBody, "2024", 200, "\"year\": \"2024\"", 8},
      {BalanceBody, "x", 500, "could not parse year: strconv.Atoi: parsing \"x\": invalid syntax\n",
       0},
      {ResultBody, "x", 500, "could not parse year: strconv.Atoi: parsing \"x\": invalid syntax\n",
       0},
  };
  for (const auto& c : cases) {
    http::Params q;
    // An empty year means the parameter is left out, not sent empty.
    if (*c.year) q.emplace("year", c.year);
    auto res = Get(c.factory, q);
    EXPECT_EQ(res.status, c.status) << c.year;
    EXPECT_NE(res.body.find(c.want), std::string::npos) << res.body;
    int loaders = 0;
    // Counts each occurrence of the year snippet; the snippet cannot overlap itself, so the count
    // equals the number of loaders.
    for (std::size_t at = 0; (at = res.body.find(c.want, at)) != std::string::npos; ++at) {
      ++loaders;
    }
    // Counts and the HTML content type are only checked on success, because error bodies are plain
    // text.
    if (c.status == 200) {
      EXPECT_EQ(loaders, c.loaders) << res.body;
      EXPECT_EQ(res.Header("Content-Type"), "text/html; charset=utf-8");
    }
  }
  // One loader is checked whole, with section, year and label in that order.
  auto balance = Get(BalanceBody, {});
  EXPECT_NE(balance.body.find("{\"section\": \"Receivables\", \"year\": \"2025\", \"label\": "
                              "\"tilgodehavende\"}"),
            std::string::npos);
}

// The DKK line is a debit of 123456 in minor units and shows as 1,234 .56; the EUR credit of 250
// shows as 2 .50; a zero side shows as __ .__.
TEST_F(BalanceViewsTest, SectionPanelListsEachCurrencyOfEachAccount) {
  auto bank = Account("LiquiedAssets", "Bank <main>");
  Account("LiquiedAssets", "unused");  // no sums that year: no line
  Post("2024-02-01T00:00:00Z", {Line(bank.str(), 123456, 0)});
  Post("2024-03-01T00:00:00Z", {Line(bank.str(), 0, 250, "EUR")});
  // The panel is read only after the ultimos have been reloaded from the posted lines.
  ASSERT_TRUE(books::ReloadUltimos(service()).ok());

  auto res = Get(BalanceSection, {{"section", "LiquiedAssets"}, {"label", "Liquid & co"}, {"year", "2024"}});
  ASSERT_EQ(res.status, 200) << res.body;
  // Both the label and the account name come back HTML-escaped.
  EXPECT_NE(res.body.find("Liquid &amp; co"), std::string::npos);
  EXPECT_NE(res.body.find("<span>" + bank.str() + "</span><span>Bank &lt;main&gt;</span><span>cat"
                          "</span><span>1,234 .56</span><span>__ .__</span><span>DKK</span>"),
            std::string::npos)
      << res.body;
  EXPECT_NE(res.body.find("<span>__ .__</span><span>2 .50</span><span>EUR</span>"),
            std::string::npos);
  auto lines = [](const std::string& body) {
    int n = 0;
    for (std::size_t at = 0; (at = body.find("balance-row line-out", at)) != std::string::npos; ++at) {
      ++n;
    }
    return n;
  };
  // There is one row per account and currency, so the bank account gives two rows and the account
  // without sums gives none.
  EXPECT_EQ(lines(res.body), 2);
  // The refresh button reloads the same panel.
  EXPECT_NE(res.body.find("hx-get=\"/balance/sections?section=LiquiedAssets&amp;label=Liquid%20%26"
                          "%20co&amp;year=2024\""),
            std::string::npos)
      << res.body;

  // A section with no accounts still renders its column headings, but no rows.
  auto empty = Get(BalanceSection, {{"section", "Equity"}, {"label", "E"}, {"year", "2024"}});
  ASSERT_EQ(empty.status, 200);
  EXPECT_NE(empty.body.find("<span>debit sum</span>"), std::string::npos);
  EXPECT_EQ(lines(empty.body), 0);

  struct Bad {
    http::Params query;
    std::string want;
  } bad[] = {
      {{{"section", "Nope"}, {"year", "2024"}}, "invalid section\n"},
      {{{"section", "Equity"}, {"year", "twenty"}},
       "could not parse year: strconv.Atoi: parsing \"twenty\": invalid syntax\n"},
  };
  // This panel answers 400 for both an unknown section and an unparsable year, unlike the body
  // handlers, which answer 500.
  for (const auto& b : bad) {
    auto r = Get(BalanceSection, b.query);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, b.want);
  }
}

// Sums run up to and including the year and are cut to whole units: 12345 becomes 123, and the
// 2025 credit of 199 becomes 1. An empty or unparsable year gives 200 with an empty body.
TEST_F(BalanceViewsTest, AccountSumsInWholeUnitsUpToTheYear) {
  auto bank = Account("LiquiedAssets", "bank");
  Post("2024-02-01T00:00:00Z", {Line(bank.str(), 12345, 0)});
  Post("2025-02-01T00:00:00Z", {Line(bank.str(), 0, 199)});
  struct Case {
    const char* year;
    std::string want;
  } cases[] = {
      {"2024", "<div class=\"balance-row\"><span>" + bank.str() +
                   "</span><span>bank</span><span>123</span><span>0</span><span>DKK</span></div>\n"},
      {"2025", "<div class=\"balance-row\"><span>" + bank.str() +
                   "</span><span>bank</span><span>123</span><span>1</span><span>DKK</span></div>\n"},
      {"", ""},
      {"soon", ""},
  };
  for (const auto& c : cases) {
    auto res = Get(GetAccountEntriesSum, {{"section", "LiquiedAssets"}, {"year", c.year}});
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, c.want) << c.year;
  }
}

TEST_F(BalanceViewsTest, BalanceCheckAndSmallPanels) {
  auto bank = Account("LiquiedAssets");
  // With no lines at all, debits equal credits and the check shows green True; one lone debit of
  // 100 turns it red False.
  EXPECT_EQ(Get(GetEntryBalance, {}).body, "<div class=\"kv-val green\">True</div>");
  Post("2024-02-01T00:00:00Z", {Line(bank.str(), 100, 0)});
  EXPECT_EQ(Get(GetEntryBalance, {}).body, "<div class=\"kv-val red\">False</div>");

  for (const char* small : {"true", "yes", ""}) {
    auto res = Get(SectionView, {{"section", "Revenue"}, {"label", "Omsætning"}, {"small", small}});
    ASSERT_EQ(res.status, 200);
    const bool form = res.body.find("hx-post=\"/accounts/make\"") != std::string::npos;
    // The account form is hidden only when small is exactly "true"; "yes" and an empty value both
    // keep it.
    EXPECT_EQ(form, std::string(small) != "true") << small;
    EXPECT_NE(res.body.find("id=\"accounts-Revenue\" hx-get=\"/section/accounts?section=Revenue\""),
              std::string::npos)
        << res.body;
    EXPECT_NE(res.body.find("Omsætning"), std::string::npos);
  }

  // Without a year, the sums panel still renders its container, whose id is the section, and a
  // loader URL that carries only the section.
  auto sums = Get(BalanceSectionSums, {{"section", "Revenue"}, {"label", "Rev"}});
  ASSERT_EQ(sums.status, 200);
  EXPECT_NE(sums.body.find("<div id=\"Revenue\" class=\"line-out\">"), std::string::npos);
  EXPECT_NE(sums.body.find("hx-get=\"/accounts/entries/sum?section=Revenue\""), std::string::npos);
}

}  // namespace
}  // namespace korvant::web
