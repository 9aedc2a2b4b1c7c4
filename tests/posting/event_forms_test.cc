// The event forms against the real server: each posted field set answers
// with the expected status and text, and stores exactly the expected lines
// (or nothing, for a refusal).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "posting/event_forms.h"
#include "posting/form_http.h"
#include "support/temp_dir.h"

namespace korvant::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Nine fixed account IDs that pass the forms' account-ID checks; the refusal cases use shortened
// variants such as "acco__FMA_short" and "acco__x", which are refused.
const std::string kLiq = "acco__LIQ_000000000001";
const std::string kFma = "acco__FMA_000000000002";
const std::string kFia = "acco__FIA_000000000003";
const std::string kCma = "acco__CMA_000000000004";
const std::string kCia = "acco__CIA_000000000005";
const std::string kTax = "acco__TAX_000000000006";
const std::string kFex = "acco__FEX_000000000007";
const std::string kEqy = "acco__EQY_000000000008";
const std::string kRev = "acco__REV_000000000009";

// Buy and sale answer with these paragraphs; the other forms answer 200 with an empty body.
const std::string kBuyOk = "<p>Buy event recorded successfully.</p>";
const std::string kSaleOk = "<p>Sale recorded successfully.</p>";
// The store's refusal of a line without an account (its ID is random).
const std::string kEmptyAccount =
    R"(failed to insert event: entry "entry__[0-9A-Za-z]{12}" has empty account id\n)";

// Error replies end in a line feed.
std::string err(const std::string& text) { return text + "\n"; }

// One server for the whole file: every case appends to the same ledger and
// is checked against the record it added.
class EventForms : public ::testing::Test {
 protected:
  // One server lives for the whole suite; SetUpTestSuite creates it and TearDownTestSuite deletes
  // it, so every case appends to the same ledger.
  static void SetUpTestSuite() { server_ = new LoggedInServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // Only valid between SetUpTestSuite and TearDownTestSuite, while server_ is set.
  static const LoggedInServer& S() { return *server_; }

  // Creates an account through the picker and returns its ID.
  static std::string MakeAccount(const std::string& section, const std::string& name) {
    // The new account's ID appears only as the option value in the returned HTML, so it is scraped
    // with a regex; name goes into the pattern unescaped, so it must contain no regex
    // metacharacters. A failure yields "".
    auto res = PostUrlEncoded(S(), "/accounts/make",
                              {{"section", section}, {"name", name}, {"category", "c"},
                               {"currency", "DKK"}});
    EXPECT_TRUE(res && res->status == 200);
    std::smatch m;
    std::string body = res ? res->body : "";
    EXPECT_TRUE(std::regex_search(
        body, m, std::regex("<option value=\"([^\"]+)\">" + name + "</option>")))
        << body;
    return m.size() > 1 ? m[1].str() : "";
  }

  // Creates a reference (note) on a new account of section; returns its ID.
  static std::string MakeStockReference(const std::string& section, const std::string& account,
                                        const std::string& title) {
    // The account travels in a field named after the section, e.g. {"ProductStockAssets":
    // account}.
    auto res = PostUrlEncoded(S(), "/reference/make",
                              {{"section", section}, {section, account}, {"title", title}});
    EXPECT_TRUE(res && res->status == 200);
    std::smatch m;
    std::string body = res ? res->body : "";
    EXPECT_TRUE(std::regex_search(
        body, m, std::regex("<option value=\"([^\"]+)\">" + title + "</option>")))
        << body;
    return m.size() > 1 ? m[1].str() : "";
  }

  // Owned by the suite: created in SetUpTestSuite and deleted in TearDownTestSuite.
  static LoggedInServer* server_;
};
LoggedInServer* EventForms::server_ = nullptr;

// Amounts are whole cents; vat is gross / 5 rounded down and net is the rest, e.g. 9999 gives vat
// 1999 and net 8000, and 5 gives 1 and 4.
TEST(VatSplit, DropsTheRemainderOfTheVatPart) {
  struct {
    std::int64_t gross, vat, net;
  } cases[] = {{125000, 25000, 100000}, {9999, 1999, 8000}, {4, 0, 4}, {5, 1, 4}, {0, 0, 0}};
  for (const auto& c : cases) {
    auto s = posting::SplitVat(c.gross);
    EXPECT_EQ(s.vat, c.vat) << c.gross;
    EXPECT_EQ(s.net, c.net) << c.gross;
  }
}

// "1250.00" becomes 125000 cents: the liquid line carries the gross in the second amount column,
// the asset line the net and the Tax line the VAT in the first.
TEST_F(EventForms, PurchaseOfAssets) {
  const Fields base = {{"asset_name", "Laptop"}, {"longterm", "yes"},   {"is_physical", "yes"},
                       {"LiquiedAssets", kLiq},  {"moms", "yes"},       {"Tax", kTax},
                       {"amount", "1250.00"},    {"amount-owe", "0"},   {"date", "05/03/2024"},
                       {"currency", "DKK"},      {"FixedMaterialAssets", kFma}};
  // Only "yes" turns VAT on; without it the Tax field is ignored, even "junk". Buy keeps a VAT
  // line of 0 for tiny amounts. longterm and is_physical pick which asset field supplies the
  // account.
  const FormCase cases[] = {
      {"1250.00 with VAT", base, 200, kBuyOk,
       {{kLiq, 0, 125000, "DKK"}, {kFma, 100000, 0, "DKK"}, {kTax, 25000, 0, "DKK"}}},
      {"0.04 with VAT keeps a VAT line of 0", With(base, {{"amount", "0.04"}}), 200, kBuyOk,
       {{kLiq, 0, 4, "DKK"}, {kFma, 4, 0, "DKK"}, {kTax, 0, 0, "DKK"}}},
      {"19.99 without VAT", With(base, {{"moms", "no"}, {"amount", "19.99"}, {"Tax", "junk"}}),
       200, kBuyOk, {{kLiq, 0, 1999, "DKK"}, {kFma, 1999, 0, "DKK"}}},
      {"moms other than yes is no VAT", With(base, {{"moms", "Yes"}, {"currency", "EUR"}}), 200,
       kBuyOk, {{kLiq, 0, 125000, "EUR"}, {kFma, 125000, 0, "EUR"}}},
      {"long term, not physical", With(base, {{"is_physical", "no"}, {"FixedImaterialAssets", kFia}}),
       200, kBuyOk,
       {{kLiq, 0, 125000, "DKK"}, {kFia, 100000, 0, "DKK"}, {kTax, 25000, 0, "DKK"}}},
      {"short term, physical", With(base, {{"longterm", "no"}, {"CurrentMaterialAssets", kCma}}),
       200, kBuyOk,
       {{kLiq, 0, 125000, "DKK"}, {kCma, 100000, 0, "DKK"}, {kTax, 25000, 0, "DKK"}}},
      {"short term, not physical",
       With(base, {{"longterm", "no"}, {"is_physical", "no"}, {"CurrentImaterialAssets", kCia}}),
       200, kBuyOk,
       {{kLiq, 0, 125000, "DKK"}, {kCia, 100000, 0, "DKK"}, {kTax, 25000, 0, "DKK"}}},
      // Refusals, each case also breaking every later check.
      {"liquid assets first",
       With(base, {{"LiquiedAssets", "acco__nope"}, {"Tax", ""}, {"amount", "x"}, {"date", ""}}),
       400, err("invalid account id for LiquiedAssets")},
      {"then the VAT account", With(base, {{"Tax", std::nullopt}, {"amount", "x"}}), 400,
       err("failed to parse form, Tax")},
      {"then the amount", With(base, {{"amount", "12.345"}, {"amount-owe", "x"}}), 400,
       err("invalid amount")},
      {"then the amount owed", With(base, {{"amount-owe", "1,5"}, {"date", "2024-03-05"}}), 400,
       err("invalid amount owing")},
      {"then the date", With(base, {{"date", "2024-03-05"}, {"currency", "GBP"}}), 400,
       err("invalid date")},
      {"an impossible date", With(base, {{"date", "30/02/2024"}}), 400, err("invalid date")},
      {"then the currency",
       With(base, {{"currency", "dkk"}, {"FixedMaterialAssets", std::nullopt}}), 400,
       err("invalid currency")},
      {"then the asset account", With(base, {{"FixedMaterialAssets", "acco__FMA_short"}}), 400,
       err("no assets account selected")},
      {"is_physical never chosen looks for the immaterial account",
       With(base, {{"is_physical", std::nullopt}}), 400, err("no assets account selected")},
  };
  for (const auto& c : cases) {
    // The ledger line count before posting lets ExpectCase tell which lines the case added, or
    // confirm none were added.
    auto before = LogCount(S());
    auto r = ExpectCase(S(), c, PostUrlEncoded(S(), "/form/buy", c.fields), before);
    // r is set only for a posted case, so the record checks run just for successes.
    if (r) {
      EXPECT_EQ(r->label, "buy: Laptop");
      EXPECT_EQ(r->date, "2024-03-05T00:00:00Z");
      EXPECT_EQ(r->created_by, "user");
      EXPECT_EQ(r->source, "web form");
      EXPECT_EQ(r->status, "posted");
      // A buy posted without a file stores null, not an empty array.
      EXPECT_TRUE(r->attachments.is_null());
    }
  }
}

TEST_F(EventForms, InventoryPurchase) {
  // The stock account comes from the chosen reference, not from a field of the purchase form.
  const std::string stock = MakeAccount("ProductStockAssets", "Widgets");
  const std::string reference = MakeStockReference("ProductStockAssets", stock, "Widget stock");
  // A reference whose account is not an account ID.
  const std::string broken = MakeStockReference("ResourceStockAssets", "bogus", "Broken stock");
  ASSERT_FALSE(stock.empty());
  ASSERT_FALSE(reference.empty());

  const Fields base = {{"asset_name", "Widgets"}, {"moms", "yes"},       {"amount", "99.99"},
                       {"LiquiedAssets", kLiq},   {"Tax", kTax},         {"Reference", reference},
                       {"date", "31/12/2024"},    {"currency", "DKK"}};
  // Unlike buy, a VAT of 0 posts no VAT line here. A missing or unknown reference answers 500 even
  // when the date is bad too; a reference whose account is malformed answers 400. An empty liquid
  // account passes the form and is refused by the store.
  const FormCase cases[] = {
      {"99.99 with VAT", base, 200, kBuyOk,
       {{kLiq, 0, 9999, "DKK"}, {stock, 8000, 0, "DKK"}, {kTax, 1999, 0, "DKK"}}},
      {"0.04 with VAT posts no VAT line", With(base, {{"amount", "0.04"}}), 200, kBuyOk,
       {{kLiq, 0, 4, "DKK"}, {stock, 4, 0, "DKK"}}},
      {"19.99 without VAT", With(base, {{"moms", "no"}, {"amount", "19.99"}}), 200, kBuyOk,
       {{kLiq, 0, 1999, "DKK"}, {stock, 1999, 0, "DKK"}}},
      {"no reference chosen", With(base, {{"Reference", std::nullopt}, {"date", "x"}}), 500,
       err("failed to retrieve reference")},
      {"unknown reference", With(base, {{"Reference", "note__AAAAAAAAAAAA"}}), 500,
       err("failed to retrieve reference")},
      {"reference on a malformed account", With(base, {{"Reference", broken}, {"date", "x"}}),
       400, err("invalid account id: bogus")},
      {"then the date", With(base, {{"date", "1/1/2024"}, {"currency", "x"}}), 400,
       err("invalid date")},
      {"then the currency", With(base, {{"currency", "SEK"}, {"amount", "x"}}), 400,
       err("invalid currency")},
      {"then the amount", With(base, {{"amount", "1.001"}}), 400, err("invalid amount")},
      {"an empty liquid account is refused by the store",
       With(base, {{"LiquiedAssets", ""}}), 500, kEmptyAccount, {}, true},
  };
  for (const auto& c : cases) {
    auto before = LogCount(S());
    // This route parses multipart only; the url-encoded post below is refused as unparseable.
    auto r = ExpectCase(S(), c, PostMultipart(S(), "/form/varelager", c.fields), before);
    if (r) {
      EXPECT_EQ(r->label, "Widgets");
      EXPECT_EQ(r->date, "2024-12-31T00:00:00Z");
      EXPECT_EQ(r->created_by, "user");
      EXPECT_EQ(r->source, "web form");
      EXPECT_EQ(r->status, "posted");
    }
  }
  // The form is multipart only.
  auto before = LogCount(S());
  ExpectCase(S(), {"url-encoded", base, 400, err("failed to parse form")},
             PostUrlEncoded(S(), "/form/varelager", base), before);
}

TEST_F(EventForms, FinancialExpenses) {
  const Fields base = {{"name", "Bank fee"},       {"amount", "19.99"},     {"FinancialExpenses", kFex},
                       {"LiquiedAssets", kLiq},    {"currency", "USD"},     {"date", "01/02/2025"}};
  // Neither account is checked by the form, so "anything" is posted as is; the date comes first
  // among the checks, and "29/02/2025" fails because 2025 has no 29 February.
  const FormCase cases[] = {
      {"19.99", base, 200, "", {{kFex, 1999, 0, "USD"}, {kLiq, 0, 1999, "USD"}}},
      {"accounts are not validated", With(base, {{"FinancialExpenses", "anything"}}), 200, "",
       {{"anything", 1999, 0, "USD"}, {kLiq, 0, 1999, "USD"}}},
      {"date first", With(base, {{"date", "29/02/2025"}, {"currency", "x"}, {"amount", "x"}}), 400,
       err("invalid date")},
      {"then the currency", With(base, {{"currency", ""}, {"amount", "x"}}), 400,
       err("invalid currency")},
      {"then the amount", With(base, {{"amount", "1e3"}}), 400, err("invalid amount")},
      {"an empty account is refused by the store", With(base, {{"FinancialExpenses", ""}}), 500,
       kEmptyAccount, {}, true},
  };
  for (const auto& c : cases) {
    auto before = LogCount(S());
    auto r = ExpectCase(S(), c, PostMultipart(S(), "/form/feesF", c.fields), before);
    if (r) {
      EXPECT_EQ(r->label, "Bank fee");
      EXPECT_EQ(r->created_by, "user");
      EXPECT_EQ(r->source, "web form");
      EXPECT_EQ(r->status, "posted");
    }
  }
  auto before = LogCount(S());
  ExpectCase(S(), {"url-encoded", base, 400, err("failed to parse form")},
             PostUrlEncoded(S(), "/form/feesF", base), before);
}

TEST_F(EventForms, CapitalContribution) {
  const Fields base = {{"asset_name", "Share capital"}, {"amount", "40000"}, {"LiquiedAssets", kLiq},
                       {"Equity", kEqy},                {"currency", "DKK"}, {"date", "02/01/2024"}};
  // 40000 is 4000000 cents. Both accounts are first checked for emptiness, and only then for
  // shape, each with its own message.
  const FormCase cases[] = {
      {"40000", base, 200, "", {{kLiq, 4000000, 0, "DKK"}, {kEqy, 0, 4000000, "DKK"}}},
      {"empty equity first", With(base, {{"Equity", ""}, {"LiquiedAssets", "x"}}), 400,
       err("empty account info")},
      {"missing liquid assets", With(base, {{"LiquiedAssets", std::nullopt}}), 400,
       err("empty account info")},
      {"malformed liquid assets", With(base, {{"LiquiedAssets", "acco__x"}, {"Equity", "y"}}),
       400, err("invalid liquied id: acco__x")},
      {"malformed equity", With(base, {{"Equity", "acco__bad"}, {"date", "x"}}), 400,
       err("invalid equity id: acco__bad")},
      {"then the date", With(base, {{"date", "2024-01-02"}, {"currency", "x"}}), 400,
       err("invalid date")},
      {"then the currency", With(base, {{"currency", "EURO"}, {"amount", "x"}}), 400,
       err("invalid currency")},
      {"then the amount", With(base, {{"amount", "12.345"}}), 400, err("invalid amount")},
  };
  for (const auto& c : cases) {
    auto before = LogCount(S());
    auto r = ExpectCase(S(), c, PostMultipart(S(), "/form/indskud", c.fields), before);
    if (r) {
      EXPECT_EQ(r->label, "Share capital");
      EXPECT_EQ(r->date, "2024-01-02T00:00:00Z");
      // This form records no author, source or status.
      EXPECT_EQ(r->created_by, "");
      EXPECT_EQ(r->source, "");
      EXPECT_EQ(r->status, "");
    }
  }
}

TEST_F(EventForms, Sale) {
  const Fields base = {{"asset_name", "Widget"}, {"LiquiedAssets", kLiq}, {"Revenue", kRev},
                       {"moms", "yes"},          {"Tax", kTax},          {"amount", "1250.00"},
                       {"date", "15/06/2024"},   {"currency", "DKK"}};
  // The amounts sit in the opposite columns from a buy: the liquid account takes the gross in the
  // first, revenue and VAT in the second.
  const FormCase cases[] = {
      {"1250.00 with VAT", base, 200, kSaleOk,
       {{kLiq, 125000, 0, "DKK"}, {kRev, 0, 100000, "DKK"}, {kTax, 0, 25000, "DKK"}}},
      {"19.99 without VAT", With(base, {{"moms", "no"}, {"amount", "19.99"}}), 200, kSaleOk,
       {{kLiq, 1999, 0, "DKK"}, {kRev, 0, 1999, "DKK"}}},
      {"liquid assets first", With(base, {{"LiquiedAssets", ""}, {"Revenue", ""}}), 400,
       err("invalid account id for LiquiedAssets")},
      {"then revenue", With(base, {{"Revenue", "acco__REV_x"}, {"Tax", ""}}), 400,
       err("invalid account id for Revenue")},
      {"then the VAT account", With(base, {{"Tax", "acco__"}, {"amount", "x"}}), 400,
       err("failed to parse form, Tax")},
      {"then the amount", With(base, {{"amount", ""}, {"date", "x"}}), 400, err("invalid amount")},
      {"then the date", With(base, {{"date", "15/13/2024"}, {"currency", "x"}}), 400,
       err("invalid date")},
      {"then the currency", With(base, {{"currency", "NOK"}}), 400, err("invalid currency")},
  };
  for (const auto& c : cases) {
    auto before = LogCount(S());
    auto r = ExpectCase(S(), c, PostMultipart(S(), "/form/sell", c.fields), before);
    if (r) {
      EXPECT_EQ(r->label, "sale: Widget");
      EXPECT_EQ(r->created_by, "user");
      EXPECT_EQ(r->source, "web form");
      EXPECT_EQ(r->status, "posted");
    }
  }
  // A plain url-encoded sale (no file) is accepted too.
  auto before = LogCount(S());
  ExpectCase(S(), {"url-encoded", base, 200, kSaleOk,
                   {{kLiq, 125000, 0, "DKK"}, {kRev, 0, 100000, "DKK"}, {kTax, 0, 25000, "DKK"}}},
             PostUrlEncoded(S(), "/form/sell", base), before);
}

TEST_F(EventForms, MalformedUrlEncodingIsAParseFailure) {
  for (const char* path : {"/form/buy", "/form/sell", "/form/note"}) {
    auto before = LogCount(S());
    // An invalid percent escape in a url-encoded body makes all three routes answer 400 with the
    // same body and post nothing.
    auto res = S().server->Client()->Post(path, S().Headers(), "amount=%zz&date=01/01/2024",
                                           "application/x-www-form-urlencoded");
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 400) << path;
    EXPECT_EQ(res->body, "failed to parse form\n") << path;
    EXPECT_EQ(LogCount(S()), before);
  }
}

TEST_F(EventForms, MethodsEachRouteAccepts) {
  // Several routes answer 200 with an empty body to methods they do not handle, while indskud,
  // varelager and note answer 405; the body of POST /field/moms is not checked.
  struct {
    const char* method;
    const char* path;
    int status;
    const char* body;
  } cases[] = {
      {"PUT", "/form/buy", 200, ""},
      {"DELETE", "/form/buy", 200, ""},
      {"PUT", "/form/feesF", 200, ""},
      {"PUT", "/form/indskud", 405, "invalid req method\n"},
      {"DELETE", "/form/varelager", 405, "invalid req method\n"},
      {"POST", "/form/buyF", 200, ""},
      {"PUT", "/form/buyF", 200, ""},
      {"PUT", "/form/sell", 200, ""},
      {"PUT", "/form/note", 405, "invalid req method\n"},
      {"POST", "/field/moms", 405, nullptr},
  };
  for (const auto& c : cases) {
    auto before = LogCount(S());
    auto res = Send(S(), c.method, c.path);
    ASSERT_TRUE(res) << c.method << " " << c.path;
    EXPECT_EQ(res->status, c.status) << c.method << " " << c.path;
    if (c.body) {
      EXPECT_EQ(res->body, c.body) << c.method << " " << c.path;
    }
    EXPECT_EQ(LogCount(S()), before) << c.method << " " << c.path;
  }
  // A POST with a full buyF field set still posts nothing.
  auto before = LogCount(S());
  // buyF answers 200 with an empty body and adds no ledger line even for a full field set.
  auto res = PostUrlEncoded(S(), "/form/buyF",
                            {{"asset_name", "Bond"}, {"amount", "100"}, {"date", "2024-01-01"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "");
  EXPECT_EQ(LogCount(S()), before);
}

TEST_F(EventForms, FormsAndFieldFragmentsAreServed) {
  // Each GET must serve HTML with utf-8; the markers tell which form or field fragment came back
  // and which section its account picker offers.
  struct {
    const char* path;
    std::vector<std::string> markers;
  } cases[] = {
      {"/form/buy", {R"(hx-post="/form/buy")", R"(name="amount-owe")", "Confirm Buy"}},
      {"/form/varelager",
       {R"(hx-post="/form/varelager")", "Buy fra Varelager", R"(name="attachment")",
        "ProductStockAssets"}},
      {"/form/feesF", {R"(hx-post="/form/feesF")", "Finansielle Udgifter", "Notere Udgifter"}},
      {"/form/indskud", {R"(hx-post="/form/indskud")", R"("section": "Equity")"}},
      {"/form/buyF", {R"(hx-post="/form/buyF")", R"(name="months")"}},
      {"/form/sell", {R"(hx-post="/form/sell")", "Salg Fra Varelager", "Noter Salg",
                      R"("section": "Revenue")"}},
      {"/field/moms", {R"("section": "Tax")", "Liquied account"}},
      {"/field/longterm_yes",
       {R"("section": "FixedMaterialAssets")", R"(hx-get="field/long_immaterial")"}},
      {"/field/longterm_no",
       {R"("section": "CurrentMaterialAssets")", R"(hx-get="field/short_immaterial")"}},
      {"/field/short_material", {R"("section": "CurrentMaterialAssets")"}},
      {"/field/short_immaterial", {R"("section": "CurrentImaterialAssets")"}},
      {"/field/long_material", {R"("section": "FixedMaterialAssets")"}},
      {"/field/long_immaterial", {R"("section": "FixedImaterialAssets")"}},
  };
  for (const auto& c : cases) {
    auto res = S().Get(c.path);
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, 200) << c.path;
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8") << c.path;
    for (const auto& m : c.markers) EXPECT_THAT(res->body, HasSubstr(m)) << c.path;
  }
}

// A PDF posted with a form lands in the record (bytes in full), in the
// attachment register and on disk; a refused or failed posting leaves no file.
TEST_F(EventForms, AttachmentTravelsWithTheEvent) {
  // The upper-case extension is accepted, as in the intake tests.
  const Upload pdf{"receipt.PDF", "%PDF-1.4\nreceipt body\n%%EOF\n"};
  const std::filesystem::path attachment_dir = S().dir.path() / "data" / "attachment";
  struct {
    const char* path;
    Fields fields;
  } forms[] = {
      {"/form/indskud", {{"asset_name", "Capital"}, {"amount", "100"}, {"LiquiedAssets", kLiq},
                         {"Equity", kEqy}, {"currency", "DKK"}, {"date", "01/03/2024"}}},
      {"/form/feesF", {{"name", "Fee"}, {"amount", "1"}, {"FinancialExpenses", kFex},
                       {"LiquiedAssets", kLiq}, {"currency", "DKK"}, {"date", "01/03/2024"}}},
      {"/form/sell", {{"asset_name", "W"}, {"amount", "10"}, {"LiquiedAssets", kLiq},
                      {"Revenue", kRev}, {"currency", "DKK"}, {"date", "01/03/2024"}}},
  };
  for (const auto& f : forms) {
    SCOPED_TRACE(f.path);
    // For each of the three forms the newest record must carry the PDF in full (Data is its
    // base64) and a matching row in the attachment register.
    auto res = PostMultipart(S(), f.path, f.fields, pdf);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    // Opened afresh each round so Newest reads the record just written.
    Ledger ledger(S().dir.path());
    auto r = ledger.Newest();
    ASSERT_TRUE(r.attachments.is_array());
    ASSERT_EQ(r.attachments.size(), 1u);
    const auto& a = r.attachments[0];
    EXPECT_EQ(a["EventID"], r.event_id);
    EXPECT_EQ(a["Filename"], "receipt.PDF");
    EXPECT_EQ(a["Type"], "application/pdf");
    EXPECT_EQ(a["Size"], pdf.content.size());
    EXPECT_EQ(a["Data"], "JVBERi0xLjQKcmVjZWlwdCBib2R5CiUlRU9GCg==");
    const std::string id = a["ID"];
    EXPECT_EQ(a["Path"], "data/attachment/" + id + ".pdf");

    auto registered = ledger.Attachments(r.event_id);
    ASSERT_EQ(registered.size(), 1u);
    EXPECT_EQ(registered[0], (std::vector<std::string>{id, "data/attachment/" + id + ".pdf",
                                                       "receipt.PDF", "application/pdf",
                                                       std::to_string(pdf.content.size())}));
    EXPECT_EQ(ReadFile(attachment_dir / (id + ".pdf")), pdf.content);
  }

  // Counts the files so each refusal can be checked to leave none behind.
  auto files = [&] {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(attachment_dir)) ++n;
    return n;
  };
  const std::size_t files_before = files();
  const Fields fees = forms[1].fields;
  // Paired index by index with uploads. The insert failure uses a valid PDF, so its file was
  // written and must be removed; the last case pairs a bad date with a .txt to show the form's own
  // checks run before the file is checked.
  const FormCase refused[] = {
      {"not a PDF by name", fees, 400, err("attachment must be a PDF")},
      {"not a PDF by content", fees, 400, err("attachment is not a valid PDF")},
      {"insert fails", With(fees, {{"LiquiedAssets", ""}}), 500, kEmptyAccount, {}, true},
      {"own checks come first", With(fees, {{"date", "x"}}), 400, err("invalid date")},
  };
  const Upload uploads[] = {{"receipt.pdf.txt", pdf.content},
                            {"receipt.pdf", "GIF89a"},
                            pdf,
                            {"receipt.txt", "nope"}};
  for (std::size_t i = 0; i < std::size(refused); ++i) {
    auto before = LogCount(S());
    ExpectCase(S(), refused[i], PostMultipart(S(), "/form/feesF", refused[i].fields, uploads[i]),
               before);
    // Compared with the count taken before the refusals, so a leftover from any case shows here.
    EXPECT_EQ(files(), files_before) << refused[i].name;
  }
}

}  // namespace
}  // namespace korvant::testing
