/*
 * Drives the yearly report end to end. generateYearlyReport writes a PDF under data/reports in the
 * working directory, and the HTTP handlers are called directly through Call. The fixture posts
 * revenue and staff costs for 2023 and 2024, rebuilds the ultimos and sets a company config before
 * each test. PDF content is checked through pdftotext output, so these tests need that tool on the
 * path.
 */
#include "books/yearly_report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>

#include "books/year_end.h"
#include "books_fixture.h"
#include "platform/templates.h"
#include "store/schema.h"

namespace korvant::books {
namespace {

namespace fs = std::filesystem;
using testing::BooksTest;
using testing::Line;

// The text of a PDF as pdftotext lays it out.
std::string PdfText(const fs::path& pdf) {
  // stderr is merged into the pipe, so a pdftotext failure appears in the returned text, which the
  // failing expectations print.
  std::string cmd = "pdftotext -layout '" + pdf.string() + "' - 2>&1";
  std::string out;
  // If popen fails, the result is empty and every text search in the callers fails.
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

class YearlyReportTest : public BooksTest {
 protected:
  void SetUp() override {
    BooksTest::SetUp();
    // Templates are loaded before any handler renders HTML.
    LoadTemplates();
    // Reports go to data/reports below the working directory.
    work_ = dir_.path() / "work";
    fs::create_directories(work_);
    // It is held as a member so the working directory stays switched for the whole test; TearDown
    // drops it.
    cwd_ = std::make_unique<korvant::testing::ScopedCwd>(work_);

    auto revenue = Account("Revenue");
    auto staff = Account("StaffExpenses");
    auto bank = Account("LiquiedAssets");
    // 2023 has revenue of 420000. 2024 has revenue of 1000000 and staff costs of 250000, paid from
    // the bank. The report shows these amounts divided by 100: 4.200, 10.000 and (2.500).
    Post("2023-05-01T00:00:00Z", {Line(bank.str(), 420000, 0), Line(revenue.str(), 0, 420000)});
    Post("2024-05-01T00:00:00Z", {Line(bank.str(), 1000000, 0), Line(revenue.str(), 0, 1000000)});
    Post("2024-06-01T00:00:00Z", {Line(staff.str(), 250000, 0), Line(bank.str(), 0, 250000)});
    service().YearRange = {2023, 2024};
    ASSERT_TRUE(ReloadUltimos(service()).ok());
    CompanyConfig config;
    config.Name = "Korvant Testfirma ApS";
    config.Address = "Havnegade 1";
    config.City = "1058 København K";
    config.CVR = 12345678;
    service().SetConfig(config);
  }
  void TearDown() override { cwd_.reset(); }

  http::Response Call(const http::Handler& h, const std::string& method,
                      std::multimap<std::string, std::string> values) {
    http::Request req;
    req.method = method;
    (method == "GET" ? req.query : req.form) = std::move(values);
    http::Response res;
    h(req, res);
    return res;
  }

  fs::path work_;
  std::unique_ptr<korvant::testing::ScopedCwd> cwd_;
};

TEST_F(YearlyReportTest, RendersTheYearWithThePreviousYearAlongside) {
  ASSERT_TRUE(store::SaveBeretning(*db_, 2024, "Et godt år for selskabet.").ok());
  auto res = Call(RenderReport(service()), "POST", {{"year", "2024"}});
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.Header("Content-Type"), "text/html; charset=utf-8");

  const fs::path pdf = work_ / "data/reports/report_2024.pdf";
  ASSERT_TRUE(fs::exists(pdf));
  // The report file mode must be 0644: owner read and write, group and others read.
  EXPECT_EQ(fs::status(pdf).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
  // Nothing but the report is left in the directory (no temporary files).
  EXPECT_EQ(std::distance(fs::directory_iterator(pdf.parent_path()), fs::directory_iterator()), 1);

  const std::string text = PdfText(pdf);
  for (const char* want :
       {"Korvant Testfirma ApS : 12345678", "Årsrapport 2024", "CVR-nr.: 12345678",
        "Havnegade 1", "1058 København K", "1. jan. 2024 - 31. dec. 2024", "Ledelsesberetning",
        "Et godt år for selskabet.", "Resultat opgørelse", "Balance", "31. dec. 2024",
        "Aktiver"}) {
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
  }
  // Income statement rows: this year and the year before side by side.
  EXPECT_NE(text.find("2024"), std::string::npos);
  // In each regex, ' +' allows the spacing of the layout. Bank 2024 is 10.000 - 2.500 = 7.500,
  // shown beside 4.200 for 2023. The result row equals it, since only revenue and staff costs were
  // posted.
  for (const char* row : {"Nettoomsætning +10.000 +4.200", "Personaleomkostninger +\\(2.500\\)",
                          "resultat +7.500 +4.200", "Likvide beholdninger +7.500 +4.200",
                          "DKK, 1kr\\. +Note +2024 +2023"}) {
    EXPECT_TRUE(std::regex_search(text, std::regex(row))) << row << "\n" << text;
  }
}

TEST_F(YearlyReportTest, FirstYearHasAnEmptyPreviousColumn) {
  // 2023 is the first year, so the previous column is empty: the revenue line ends after 4.200,
  // and 2022 appears nowhere.
  auto path = generateYearlyReport(service(), [] { return false; }, 2023);
  ASSERT_TRUE(path.ok()) << path.error().message();
  EXPECT_EQ(*path, (work_ / "data/reports/report_2023.pdf").string());
  const std::string text = PdfText(*path);
  EXPECT_TRUE(std::regex_search(text, std::regex("Nettoomsætning +4.200\\s*\n"))) << text;
  EXPECT_EQ(text.find("2022"), std::string::npos) << text;
}

TEST_F(YearlyReportTest, BadRequestsAreAnswered) {
  struct Case {
    const char* name;
    http::Handler handler;
    const char* method;
    std::multimap<std::string, std::string> values;
    int status;
    std::string body;
  } cases[] = {
      {"render without year", RenderReport(service()), "POST", {}, 400,
       "missing year parameter\n"},
      {"render with abc", RenderReport(service()), "POST", {{"year", "abc"}}, 400,
       "invalid year: strconv.Atoi: parsing \"abc\": invalid syntax\n"},
      {"download without year", DownloadReport(service()), "GET", {}, 400,
       "missing year parameter\n"},
      {"download with abc", DownloadReport(service()), "GET", {{"year", "abc"}}, 400,
       "invalid year: strconv.Atoi: parsing \"abc\": invalid syntax\n"},
      {"download before render", DownloadReport(service()), "GET", {{"year", "2023"}}, 404,
       "no report found for 2023\n"},
      {"editor without year", EditBeretning(service()), "GET", {}, 400,
       "missing year parameter\n"},
  };
  for (const auto& c : cases) {
    auto res = Call(c.handler, c.method, c.values);
    EXPECT_EQ(res.status, c.status) << c.name;
    EXPECT_EQ(res.body, c.body) << c.name;
  }
}

TEST_F(YearlyReportTest, ListShowsWhatEachYearHas) {
  service().YearRange = {2022, 2023, 2024};
  ASSERT_TRUE(store::SaveBeretning(*db_, 2023, "tekst").ok());
  ASSERT_TRUE(generateYearlyReport(service(), [] { return false; }, 2024).ok());

  auto res = Call(ReportList(service()), "GET", {});
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.Header("Content-Type"), "text/html; charset=utf-8");
  // One row per year, each with its own buttons.
  std::vector<std::string> rows;
  // Each row runs from its balance-row div to the next closing div, and scanning resumes from that
  // closing tag.
  for (std::size_t at = 0; (at = res.body.find("<div class=\"balance-row\"", at)) !=
                           std::string::npos;) {
    std::size_t end = res.body.find("</div>", at);
    rows.push_back(res.body.substr(at, end - at));
    at = end;
  }
  ASSERT_EQ(rows.size(), 3u) << res.body;
  auto buttons = [](const std::string& row) {
    std::string names;
    // Labels are checked in a fixed order and joined with commas, so a single string compares a
    // row's whole set of buttons.
    for (const char* b : {"Download", "Rerender", "Edit", "&#x25A0; Render", "Add text"}) {
      if (row.find(b) != std::string::npos) names += std::string(names.empty() ? "" : ",") + b;
    }
    return names;
  };
  EXPECT_NE(rows[0].find("2022"), std::string::npos);
  // 2022 has nothing stored, so it offers render and add text. 2023 has text but no PDF, so it
  // offers render only. 2024 has a PDF, so it offers download, rerender and edit.
  EXPECT_EQ(buttons(rows[0]), "&#x25A0; Render,Add text");
  EXPECT_EQ(buttons(rows[1]), "&#x25A0; Render");  // text stored, no PDF
  EXPECT_EQ(buttons(rows[2]), "Download,Rerender,Edit");
  EXPECT_NE(rows[2].find("/report/download?year=2024"), std::string::npos);
  EXPECT_NE(rows[2].find("hx-vals='{\"year\": \"2024\"}' hx-target=\"#reportlist\""),
            std::string::npos);
  EXPECT_NE(rows[2].find("hx-get=\"/form/ledelsesberetning\""), std::string::npos);
}

TEST_F(YearlyReportTest, DownloadServesTheFileWithRanges) {
  ASSERT_TRUE(generateYearlyReport(service(), [] { return false; }, 2024).ok());
  const std::string bytes = korvant::testing::ReadFile(work_ / "data/reports/report_2024.pdf");

  // 02024 names the same file.
  auto res = Call(DownloadReport(service()), "GET", {{"year", "02024"}});
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.Header("Content-Disposition"), "attachment; filename=\"report_2024.pdf\"");
  EXPECT_EQ(res.Header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(res.body, bytes);

  http::Request req;
  req.method = "GET";
  req.query = {{"year", "2024"}};
  // The range 0-4 returns 206 with the first five bytes and a Content-Range giving the full file
  // size.
  req.headers = {{"Range", "bytes=0-4"}};
  http::Response part;
  DownloadReport(service())(req, part);
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "%PDF-");
  EXPECT_EQ(part.Header("Content-Range"), "bytes 0-4/" + std::to_string(bytes.size()));

  // Sending the earlier Last-Modified value as If-Modified-Since gets 304, since the file has not
  // changed.
  req.headers = {{"If-Modified-Since", res.Header("Last-Modified")}};
  http::Response cached;
  DownloadReport(service())(req, cached);
  EXPECT_EQ(cached.status, 304);
}

TEST_F(YearlyReportTest, EditorStoresOneTextPerYear) {
  auto form = Call(EditBeretning(service()), "GET", {{"year", "2024"}});
  ASSERT_EQ(form.status, 200) << form.body;
  // With no text stored for 2024, the textarea is empty.
  EXPECT_NE(form.body.find("<textarea name=\"text\" rows=\"12\"></textarea>"), std::string::npos);
  EXPECT_NE(form.body.find("name=\"year\" value=\"2024\""), std::string::npos);

  for (const char* text : {"første <udkast>", "endelig\r\ntekst"}) {
    // Two saves for the same year: the second replaces the first, leaving one row, and its CRLF is
    // stored as LF.
    auto saved = Call(StoreBeretning(service()), "POST", {{"year", "2024"}, {"text", text}});
    ASSERT_EQ(saved.status, 200) << saved.body;
    // The refreshed list goes to the Reports panel out of band.
    EXPECT_EQ(saved.body.rfind("<div id=\"reportlist\" hx-swap-oob=\"innerHTML\">", 0), 0u);
  }
  EXPECT_EQ(*store::RetrieveBeretning(*db_, 2024), "endelig\ntekst");  // plain line feeds
  EXPECT_EQ(Int("SELECT COUNT(*) FROM beretning"), 1);

  ASSERT_TRUE(store::SaveBeretning(*db_, 2024, "a <b> & c\nline two").ok());
  form = Call(EditBeretning(service()), "GET", {{"year", "2024"}});
  // Stored text is HTML-escaped inside the textarea, while its line feed is kept.
  EXPECT_NE(form.body.find(">a &lt;b&gt; &amp; c\nline two</textarea>"), std::string::npos)
      << form.body;
}

}  // namespace
}  // namespace korvant::books
