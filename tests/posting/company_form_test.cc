// The company information form: checks in order, the file it writes, the
// log lines, and the configuration the next start reads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "books/service.h"
#include "posting/company_form.h"
#include "posting/form_http.h"

namespace korvant::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A field set that passes every check; each case swaps a few values in with With. CVR is digits
// only, the date is dd/mm/yyyy and class is a name such as C_Medium.
const Fields kValid = {{"name", "Korvant ApS"}, {"address", "Vej 1"}, {"city", "8000 Aarhus"},
                       {"currency", "DKK"},     {"class", "C_Medium"}, {"date", "01/03/2024"},
                       {"cvr", "12345678"}};

TEST(CompanyForm, EncodesTheConfigurationFile) {
  books::CompanyConfig c{"A \"B\" <C>", "Vej 1", "8000 Aarhus", store::Currency("EUR"),
                         store::Class("B"),
                         ZonedTime::FromDay(std::chrono::year{2024} / 3 / 1), 1234};
  EXPECT_EQ(posting::encodeCompanyConfig(c),
            "{\n"
            "  \"Name\": \"A \\\"B\\\" \\u003cC\\u003e\",\n"
            "  \"Address\": \"Vej 1\",\n"
            "  \"City\": \"8000 Aarhus\",\n"
            "  \"Currency\": \"EUR\",\n"
            "  \"Class\": \"B\",\n"
            "  \"Inception\": \"2024-03-01T00:00:00Z\",\n"
            "  \"CVR\": 1234\n"
            "}");
  // Decoding the encoder's output must give back the same name, CVR and inception day.
  auto back = books::decodeCompanyConfig(posting::encodeCompanyConfig(c));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->Name, c.Name);
  EXPECT_EQ(back->CVR, c.CVR);
  EXPECT_TRUE(back->Inception == c.Inception);
}

// Each case breaks the field under test and also a later one, so the reply proves which check runs
// first; the date is parsed before any field is checked for emptiness.
TEST(CompanyForm, RefusalsComeInOrderAndWriteNothing) {
  LoggedInServer s;
  struct {
    const char* name;
    Fields fields;
    std::string body;
    std::string log;
  } cases[] = {
      {"date before the empty fields", With(kValid, {{"date", "2024-01-01"}, {"name", ""}}),
       "Failed to parse date form value",
       "InfomationForm: failed to parse date \"2024-01-01\": "},
      {"name", With(kValid, {{"name", ""}, {"address", ""}}), "No name value is set",
       "InfomationForm: validation failed: name is empty"},
      {"address", With(kValid, {{"address", std::nullopt}, {"city", ""}}),
       "No address value is set", "InfomationForm: validation failed: address is empty"},
      {"city", With(kValid, {{"city", ""}, {"currency", "x"}}), "No city value is set",
       "InfomationForm: validation failed: city is empty"},
      {"currency", With(kValid, {{"currency", "dkk"}, {"class", "x"}}), "invalid currency",
       "InfomationForm: validation failed: invalid currency \"dkk\""},
      {"class", With(kValid, {{"class", "C"}, {"cvr", "0"}}), "invalid class",
       "InfomationForm: validation failed: invalid class \"C\""},
      {"cvr missing", With(kValid, {{"cvr", std::nullopt}}), "invalid value",
       "InfomationForm: validation failed: invalid cvr number \"\""},
      {"cvr zero", With(kValid, {{"cvr", "-0"}}), "invalid value",
       "InfomationForm: validation failed: invalid cvr number \"-0\""},
      {"cvr not a number", With(kValid, {{"cvr", "12a"}}), "invalid value",
       "InfomationForm: validation failed: invalid cvr number \"12a\""},
      {"cvr too large", With(kValid, {{"cvr", "99999999999999999999"}}), "invalid value",
       "invalid cvr number \"99999999999999999999\""},
  };
  // The CVR cases show a missing value logged as "", "-0" refused as zero, letters refused and a
  // value beyond the integer range refused; the last case matches only the tail of its log line.
  for (const auto& c : cases) {
    auto res = PostUrlEncoded(s, "/form/infomation", c.fields);
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, 400) << c.name;
    EXPECT_EQ(res->body, c.body + "\n") << c.name;
    // app.log gathers lines from every case, so each case only checks that its own line appears
    // somewhere.
    EXPECT_THAT(ReadFile(s.dir.path() / "app.log"), HasSubstr(c.log)) << c.name;
  }
  // No refusal may leave data/config.json behind.
  EXPECT_FALSE(std::filesystem::exists(s.dir.path() / "data" / "config.json"));

  // DELETE is neither rendering nor saving: it answers 405 and logs the method.
  auto del = Send(s, "DELETE", "/form/infomation");
  ASSERT_TRUE(del);
  EXPECT_EQ(del->status, 405);
  EXPECT_EQ(del->body, "method not allowed\n");
  EXPECT_THAT(ReadFile(s.dir.path() / "app.log"),
              HasSubstr("InfomationForm: method not allowed: DELETE"));
}

TEST(CompanyForm, SavesTheFileAndTheNextStartReadsIt) {
  // One directory serves two server processes, so the second start reads the file the first one
  // wrote.
  TempDir dir;
  {
    ServerProcess server(dir.path());
    std::string cookie = server.Login();
    httplib::Headers h{{"Cookie", cookie}};

    // The dashboard pulls the form in only while the company is unconfigured; the marker's absence
    // after saving shows the running process updated its state.
    const std::string loader = R"(hx-get="/form/infomation")";
    auto dashboard = server.Client()->Get("/", h);
    ASSERT_TRUE(dashboard);
    EXPECT_THAT(dashboard->body, HasSubstr(loader));

    auto form = server.Client()->Get("/form/infomation", h);
    ASSERT_TRUE(form);
    EXPECT_EQ(form->status, 200);
    // The rendered form posts to the relative path "form/infomation".
    EXPECT_THAT(form->body, HasSubstr(R"(hx-post="form/infomation")"));
    EXPECT_THAT(form->body, HasSubstr("Company Infomation"));
    EXPECT_THAT(form->body, HasSubstr(R"(placeholder="dd/mm/yyyy")"));

    // A single blank is a name; leading zeros of the CVR are dropped.
    Fields fields = With(kValid, {{"name", " "}, {"cvr", "0012345678"}});
    auto res = server.Client()->Post("/form/infomation", h,
                                     httplib::Params(fields.begin(), fields.end()));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/html");
    EXPECT_EQ(res->body, R"(<div class="success">Configuration saved.</div>)");
    // Configured at once, without a restart.
    auto after = server.Client()->Get("/", h);
    ASSERT_TRUE(after);
    EXPECT_THAT(after->body, Not(HasSubstr(loader)));
  }
  // Read after the first server has stopped; the CVR "0012345678" is stored as the number 12345678
  // and the single-blank name is kept.
  EXPECT_EQ(ReadFile(dir.path() / "data" / "config.json"),
            "{\n"
            "  \"Name\": \" \",\n"
            "  \"Address\": \"Vej 1\",\n"
            "  \"City\": \"8000 Aarhus\",\n"
            "  \"Currency\": \"DKK\",\n"
            "  \"Class\": \"C_Medium\",\n"
            "  \"Inception\": \"2024-03-01T00:00:00Z\",\n"
            "  \"CVR\": 12345678\n"
            "}");
  // Masked with perms::all so only the mode bits are compared with 0644.
  EXPECT_EQ(std::filesystem::status(dir.path() / "data" / "config.json").permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms(0644));
  // The temporary file was renamed, not left behind.
  for (const auto& e : std::filesystem::directory_iterator(dir.path() / "data")) {
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
  }
  // The log lines must appear in this order: each search starts at the previous match.
  const std::string log = ReadFile(dir.path() / "app.log");
  const char* lines[] = {
      "InfomationForm: GET request, rendering form",
      "InfomationForm: POST request, saving configuration",
      "InfomationForm: received values name=\" \" address=\"Vej 1\" city=\"8000 Aarhus\" "
      "currency=\"DKK\" class=\"C_Medium\" date=\"01/03/2024\"",
      "InfomationForm: config written to data/config.json for company \" \"",
      "InfomationForm: ServiceHandler state updated (company set, configured=true)",
  };
  std::size_t at = 0;
  for (const char* line : lines) {
    auto pos = log.find(line, at);
    EXPECT_NE(pos, std::string::npos) << line;
    // A missing line leaves at unchanged, so the following lines are still searched from the last
    // match.
    if (pos != std::string::npos) at = pos;
  }

  // The next start reads the file; a second save replaces it whole.
  ServerProcess again(dir.path());
  httplib::Headers h{{"Cookie", again.Login()}};
  auto dashboard = again.Client()->Get("/", h);
  ASSERT_TRUE(dashboard);
  EXPECT_THAT(dashboard->body, Not(HasSubstr(R"(hx-get="/form/infomation")")));
  // A leading plus sign is accepted ("+42" becomes 42), while "-0" was refused above.
  Fields other = With(kValid, {{"name", "Second"}, {"cvr", "+42"}});
  auto res = again.Client()->Post("/form/infomation", h,
                                  httplib::Params(other.begin(), other.end()));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // Decoding the file shows the second save replaced the name and the CVR.
  auto saved = books::decodeCompanyConfig(ReadFile(dir.path() / "data" / "config.json"));
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved->Name, "Second");
  EXPECT_EQ(saved->CVR, 42);
}

}  // namespace
}  // namespace korvant::testing
