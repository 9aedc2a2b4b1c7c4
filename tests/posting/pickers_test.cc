// Account and reference pickers, the note form and the list of accounts
// used by ledger lines, against the real server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "posting/form_http.h"

namespace korvant::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Returns one string per regex match in body: the first capture group when the pattern has one,
// otherwise the whole match. For example, the pattern <option value="([^"]*)" run over <option
// value="a"><option value="b"> yields {"a", "b"}.
std::vector<std::string> Matches(const std::string& body, const std::string& pattern) {
  std::vector<std::string> out;
  std::regex re(pattern);
  for (auto it = std::sregex_iterator(body.begin(), body.end(), re); it != std::sregex_iterator();
       ++it) {
    // A size above 1 means the pattern has at least one group, so only that group's text is kept.
    out.push_back((*it).size() > 1 ? (*it)[1].str() : (*it)[0].str());
  }
  return out;
}

// The account IDs a picker offers.
std::vector<std::string> Options(const std::string& body) {
  return Matches(body, "<option value=\"([^\"]*)\"");
}

// Checks for a 400 whose JSON body is exactly {"error":<message>} plus a newline. The message goes
// through nlohmann::json dumping, so quotes or backslashes in it are escaped just as the server
// escapes them. The ASSERT_TRUE here ends only this helper, and the calling test keeps running.
void ExpectJsonError(const httplib::Result& res, const std::string& message) {
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(res->body, "{\"error\":" + nlohmann::json(message).dump() + "}\n");
}

// Takes the Equity picker through its states: no accounts, the first created account, a repeated
// label and then the section's account list.
TEST(Pickers, AccountPickerCreatesAndListsAccounts) {
  LoggedInServer s;
  auto empty = s.Get("/accounts/get?section=Equity");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 200);
  // With no accounts the picker renders only the create form and no select element.
  EXPECT_THAT(empty->body, Not(HasSubstr("<select")));
  EXPECT_THAT(empty->body, HasSubstr("Create New Account"));
  EXPECT_THAT(empty->body, HasSubstr(R"(hx-post="/accounts/make")"));
  // The picker's create form targets the picker itself.
  auto ids = Matches(empty->body, "<div id=\"(id-[0-9a-f]{16})\"");
  // The rendering holds exactly one generated wrapper id of 16 hex digits, which the hx-target
  // below must point at.
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_THAT(empty->body, HasSubstr("hx-target=\"#" + ids[0] + "\""));

  // Blanks and letter case of the currency do not matter; url-encoded works.
  auto made = PostUrlEncoded(s, "/accounts/make",
                             {{"section", " Equity "}, {"name", "Share <capital>"},
                              {"category", "owners"}, {"currency", " dkk "}});
  ASSERT_TRUE(made);
  ASSERT_EQ(made->status, 200) << made->body;
  auto options = Options(made->body);
  ASSERT_EQ(options.size(), 1u);
  // The ID is generated with the acco__EQY_ prefix used here for Equity, followed by 12 letters or
  // digits, and does not come from the name.
  EXPECT_TRUE(std::regex_match(options[0], std::regex("acco__EQY_[0-9A-Za-z]{12}"))) << options[0];
  EXPECT_THAT(made->body, HasSubstr(R"(<select name="Equity" id="Equity">)"));
  // The label is HTML-escaped in the option text, so < and > come back as entities.
  EXPECT_THAT(made->body, HasSubstr("Share &lt;capital&gt;</option>"));
  EXPECT_THAT(made->body, HasSubstr("Equity account"));

  // Multipart works too; the same label again adds nothing.
  httplib::MultipartFormDataItems again = {{"section", "Equity", "", ""},
                                           {"name", "Share <capital>", "", ""},
                                           {"category", "", "", ""},
                                           {"currency", "EUR", "", ""}};
  // Section and label repeat the first account, while category and currency differ. No new option
  // appears, so section plus label is what counts as the same account.
  auto dup = s.PostMultipart("/accounts/make", again);
  ASSERT_TRUE(dup);
  EXPECT_EQ(dup->status, 200);
  // The option list is identical to the one after the first create, which still holds one entry.
  EXPECT_EQ(Options(dup->body), options);
  // Each rendering has its own id.
  EXPECT_NE(Matches(dup->body, "<div id=\"(id-[0-9a-f]{16})\""), ids);

  // The section listing shows the same account as a row with its own header row.
  auto list = s.Get("/section/accounts?section=Equity");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->status, 200);
  EXPECT_THAT(list->body, HasSubstr(R"(class="account-row account-header")"));
  // The row's spans are the ID, the escaped label, the category and an empty fourth span.
  EXPECT_THAT(list->body, HasSubstr("<span>" + options[0] + "</span><span>Share &lt;capital&gt;"
                                    "</span><span>owners</span><span></span>"));
}

// Refusals come back as JSON errors, except an unparsable body, which gets plain text. None of
// them creates an account.
TEST(Pickers, AccountCreationRefusals) {
  LoggedInServer s;
  // GBP is sent here too, yet the section error is reported, so the section is checked before the
  // currency.
  ExpectJsonError(PostUrlEncoded(s, "/accounts/make",
                                 {{"section", "Nowhere"}, {"currency", "GBP"}}),
                  "invalid section: Nowhere");
  ExpectJsonError(PostUrlEncoded(s, "/accounts/make",
                                 {{"section", "Equity"}, {"name", "x"}, {"currency", "GBP"}}),
                  "invalid currency");
  // %G1 is an invalid percent escape, so decoding the form fails before any field is checked and
  // the reply is plain "bad form".
  auto bad = s.server->Client()->Post("/accounts/make", s.Headers(), "section=%G1",
                                      "application/x-www-form-urlencoded");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
  EXPECT_EQ(bad->body, "bad form\n");
  // After all three refusals, the Equity picker still offers nothing.
  auto none = s.Get("/accounts/get?section=Equity");
  ASSERT_TRUE(none);
  EXPECT_THAT(Options(none->body), ::testing::IsEmpty());
}

// Creates one account in each of three sections, then covers the reference picker, a rejected
// second reference, the note form and the note rows written by both paths.
TEST(Pickers, ReferencePickerAndNoteForm) {
  LoggedInServer s;
  // Creates an account and returns the last option the picker offers, which is the new account
  // because each section gets one account here. On failure it returns an empty string so the later
  // steps still run.
  auto account = [&](const std::string& section, const std::string& name) {
    auto res = PostUrlEncoded(s, "/accounts/make",
                              {{"section", section}, {"name", name}, {"category", ""},
                               {"currency", "DKK"}});
    EXPECT_TRUE(res && res->status == 200);
    auto o = Options(res ? res->body : "");
    return o.empty() ? std::string() : o.back();
  };
  const std::string stock = account("ProductStockAssets", "Widgets");
  const std::string machine = account("FixedMaterialAssets", "Lathe");
  const std::string cash = account("LiquiedAssets", "Bank");

  auto empty = s.Get("/reference/get?section=ProductStockAssets");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 200);
  EXPECT_THAT(empty->body, Not(HasSubstr("<select")));
  EXPECT_THAT(empty->body, HasSubstr("Create New Reference"));
  // The create form loads the section's account picker into itself.
  auto ids = Matches(empty->body, "<div id=\"(id-[0-9a-f]{16})\"");
  ASSERT_EQ(ids.size(), 1u);
  // The create form holds an inner div with the id new_<wrapper id> that fetches the section's
  // account picker.
  EXPECT_THAT(empty->body,
              HasSubstr("<div id=\"new_" + ids[0] +
                        "\" hx-get=\"/accounts/get?section=ProductStockAssets\""));

  // The account is sent under a field named after the section, the same name as the account
  // picker's select.
  auto made = PostUrlEncoded(s, "/reference/make",
                             {{"section", "ProductStockAssets"},
                              {"ProductStockAssets", stock},
                              {"title", "Widget stock"}});
  ASSERT_TRUE(made);
  ASSERT_EQ(made->status, 200) << made->body;
  EXPECT_THAT(made->body, HasSubstr(R"(<select name="Reference" id="Reference">)"));
  EXPECT_THAT(made->body, HasSubstr("ProductStockAssets reference"));
  auto refs = Options(made->body);
  ASSERT_EQ(refs.size(), 1u);
  // Reference IDs use the note__ prefix with 12 letters or digits, and the reference is read back
  // from the notes table at the end.
  EXPECT_TRUE(std::regex_match(refs[0], std::regex("note__[0-9A-Za-z]{12}"))) << refs[0];

  // A second reference on the same account is refused by the store.
  auto second = PostUrlEncoded(s, "/reference/make",
                               {{"section", "ProductStockAssets"},
                                {"ProductStockAssets", stock},
                                {"title", "Again"}});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 400);
  // Only the start of the store's message is pinned, because the rest comes from the database.
  EXPECT_THAT(second->body, ::testing::StartsWith(R"({"error":"failded insert: , failed to insert note: )"));
  // Unlike account creation, this message does not include the rejected section name.
  ExpectJsonError(PostUrlEncoded(s, "/reference/make", {{"section", "Narnia"}, {"title", "x"}}),
                  "invalid section");

  // The note form offers only the accounts of the three asset sections.
  auto form = s.Get("/form/note");
  ASSERT_TRUE(form);
  EXPECT_EQ(form->status, 200);
  EXPECT_THAT(form->body, HasSubstr(R"(hx-post="/form/note")"));
  // Only the Lathe account is offered: the stock account already has a note from the reference
  // above, and the Bank account is not listed.
  EXPECT_EQ(Options(form->body), std::vector<std::string>{machine});
  EXPECT_THAT(form->body, HasSubstr("FixedMaterialAssets, label: Lathe</option>"));
  (void)cash;

  // Table of note posts. name labels a failing case, and body must match exactly, an empty string
  // for success.
  struct {
    const char* name;
    Fields fields;
    int status;
    std::string body;
  } posts[] = {
      {"malformed id", {{"id", "acco__FMA_x"}, {"label", "L"}}, 400, "invalid id\n"},
      {"unknown account", {{"id", "acco__FMA_000000000000"}, {"label", "L"}}, 500,
       "failed to retrieve account by id \n"},
      {"note made", {{"id", machine}, {"label", "Lathe note"}}, 200, ""},
  };
  for (const auto& p : posts) {
    auto res = PostUrlEncoded(s, "/form/note", p.fields);
    ASSERT_TRUE(res) << p.name;
    EXPECT_EQ(res->status, p.status) << p.name;
    EXPECT_EQ(res->body, p.body) << p.name;
  }
  // A second note on the same account fails with 500 here, whereas reference/make reports the same
  // kind of failure as 400.
  auto dup = PostUrlEncoded(s, "/form/note", {{"id", machine}, {"label", "Again"}});
  ASSERT_TRUE(dup);
  EXPECT_EQ(dup->status, 500);
  EXPECT_THAT(dup->body, ::testing::StartsWith("failed to insert note: failed to insert note: "));

  // Opens the server's ledger directly to read the notes. Ordering by label puts "Lathe note"
  // before "Widget stock", and both paths store scrap_value 0 and fifo 1.
  Ledger ledger(s.dir.path());
  SQLite::Statement q(ledger.db(),
                      "SELECT section, account_id, label, scrap_value, fifo FROM notes "
                      "ORDER BY label");
  std::vector<std::string> rows;
  while (q.executeStep()) {
    rows.push_back(q.getColumn(0).getString() + "|" + q.getColumn(1).getString() + "|" +
                   q.getColumn(2).getString() + "|" + q.getColumn(3).getString() + "|" +
                   q.getColumn(4).getString());
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"FixedMaterialAssets|" + machine + "|Lathe note|0|1",
                                            "ProductStockAssets|" + stock + "|Widget stock|0|1"}));
}

// The endpoint lists, as bare divs, the account IDs that appear on ledger lines. It does so even
// for IDs never created as accounts, as in the posting below.
TEST(Pickers, UninitializedAccountsListsTheAccountsOfLedgerLines) {
  LoggedInServer s;
  auto none = s.Get("/api/accounts/uninit");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 200);
  // Before any posting there are no lines, so the body is empty rather than an error.
  EXPECT_EQ(none->body, "");
  auto posted = PostMultipart(s, "/form/indskud",
                              {{"amount", "1"}, {"LiquiedAssets", "acco__LIQ_000000000001"},
                               {"Equity", "acco__EQY_000000000002"}, {"currency", "DKK"},
                               {"date", "01/01/2024"}});
  ASSERT_TRUE(posted && posted->status == 200);
  auto some = s.Get("/api/accounts/uninit");
  ASSERT_TRUE(some);
  // The IDs come back in ascending order, EQY before LIQ, whatever the order they were posted in.
  EXPECT_EQ(some->body,
            "<div>acco__EQY_000000000002</div><div>acco__LIQ_000000000001</div>");
}

}  // namespace
}  // namespace korvant::testing
