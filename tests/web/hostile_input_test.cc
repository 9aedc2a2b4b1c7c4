// Hostile input through the real server: markup and quotes typed into any
// field come back escaped on every page and fragment that shows them, and
// path-like values in any parameter that could name a file never make the
// server touch anything outside the working directory's data/ and backup/.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "platform/html.h"
#include "platform/strings.h"
#include "support/server.h"
#include "support/temp_dir.h"

namespace korvant::testing {
namespace {

namespace fs = std::filesystem;

// Breaks out of element content and runs script if shown unescaped.
const std::string kMarkup = R"(<script>alert("x")</script>'&")";
// Breaks out of a double-quoted attribute if shown unescaped.
const std::string kAttr = R"(" onmouseover="x)";

const std::string kPDF = "%PDF-1.4\n1 0 obj <<>> endobj\ntrailer <<>>\n%%EOF\n";

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Escapers differ in the entity they pick for a quote; one spelling each.
std::string normalised(std::string body) {
  for (auto [from, to] : {std::pair{"&#34;", "&quot;"},
                          {"&#x22;", "&quot;"},
                          {"&#x27;", "&#39;"},
                          {"&#039;", "&#39;"},
                          {"&apos;", "&#39;"}}) {
    body = replaceAll(std::move(body), from, to);
  }
  return body;
}

std::string escaped(std::string_view raw) {
  std::string out;
  for (char c : raw) {
    switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    case '\'':
      out += "&#39;";
      break;
    default:
      out += c;
    }
  }
  return out;
}

// One command-line word that reads back as text: runs without a single
// quote go in single quotes, each single quote in double quotes.
std::string cliWord(std::string_view text) {
  std::string out;
  std::string run;
  auto flush = [&] {
    if (!run.empty())
      out += "'" + run + "'";
    run.clear();
  };
  for (char c : text) {
    if (c == '\'') {
      flush();
      out += "\"'\"";
    } else {
      run += c;
    }
  }
  flush();
  return out;
}

std::string firstMatch(const std::string& text, const std::string& pattern) {
  std::smatch m;
  return std::regex_search(text, m, std::regex(pattern)) ? m[1].str() : "";
}

std::vector<std::string> allMatches(const std::string& text, const std::string& pattern) {
  std::set<std::string> seen;
  std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
       ++it) {
    seen.insert((*it)[1].str());
  }
  return {seen.begin(), seen.end()};
}

// The value of a quoted-string header parameter, or nothing when the quoting
// is broken (a bare quote inside, a missing closing quote).
std::optional<std::string> unquote(std::string_view quoted) {
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"')
    return std::nullopt;
  std::string out;
  for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
    if (quoted[i] == '"')
      return std::nullopt;
    if (quoted[i] == '\\')
      ++i;
    if (i + 1 >= quoted.size())
      return std::nullopt;
    out += quoted[i];
  }
  return out;
}

// A server whose working directory sits one level inside a temporary root,
// so that "outside the working directory" is a place the test can watch.
class Server {
public:
  Server() {
    fs::create_directories(work());
    Start();
  }
  fs::path root() const { return root_.path(); }
  fs::path work() const { return root_.path() / "work"; }

  void Start() {
    server_.reset();
    server_ = std::make_unique<ServerProcess>(work());
    cookie_ = server_->Login();
  }

  httplib::Headers Headers() const { return {{"Cookie", cookie_}}; }
  httplib::Result Get(const std::string& path) const {
    return server_->Client()->Get(path, Headers());
  }
  httplib::Result Delete(const std::string& path) const {
    return server_->Client()->Delete(path, Headers());
  }
  httplib::Result Post(const std::string& path, const httplib::Params& fields) const {
    return server_->Client()->Post(path, Headers(), fields);
  }
  // fields as text parts, plus the PDF under file_name when given.
  httplib::Result PostMultipart(const std::string& path, const httplib::Params& fields,
                                const std::optional<std::string>& file_name = std::nullopt) const {
    httplib::MultipartFormDataItems items;
    for (const auto& [k, v] : fields)
      items.push_back({k, v, "", ""});
    if (file_name)
      items.push_back({"attachment", kPDF, *file_name, "application/pdf"});
    return server_->Client()->Post(path, Headers(), items);
  }
  std::string Cli(const std::string& cmd) const {
    auto r = Post("/cli", {{"cmd", cmd}});
    EXPECT_TRUE(r && r->status == 200) << cmd;
    return r ? r->body : "";
  }

private:
  TempDir root_;
  std::unique_ptr<ServerProcess> server_;
  std::string cookie_;
};

// ---------------------------------------------------------------------------
// Markup in user text.

TEST(HostileMarkup, ShownEscapedOnEveryPageAndFragment) {
  Server s;
  const std::string typst_markup = " #panic(1) *b* $x$ ]";

  // Company information: shown on no page, but stored and used by the report.
  auto r = s.Post("/form/infomation", {{"name", kMarkup + typst_markup},
                                       {"address", kAttr},
                                       {"city", kMarkup},
                                       {"currency", "DKK"},
                                       {"class", "B"},
                                       {"cvr", "12345678"},
                                       {"date", "01/01/2024"}});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;

  // Accounts through the picker and through the command line.
  r = s.Post(
      "/accounts/make",
      {{"section", "LiquiedAssets"}, {"name", kMarkup}, {"category", kAttr}, {"currency", "DKK"}});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  const std::string liquid = firstMatch(r->body, "value=\"(acco__LIQ_\\w+)\"");
  const std::string equity =
      firstMatch(s.Cli("account add Equity " + cliWord(kMarkup) + " " + cliWord(kAttr) + " DKK"),
                 "account created: (acco__EQY_\\w+)");
  const std::string fixed = firstMatch(
      s.Cli("account add FixedMaterialAssets " + cliWord(kMarkup) + " " + cliWord(kAttr) + " DKK"),
      "account created: (acco__FMA_\\w+)");
  ASSERT_FALSE(liquid.empty());
  ASSERT_FALSE(equity.empty());
  ASSERT_FALSE(fixed.empty());

  // A note through the note form and a reference through the reference picker.
  r = s.Post("/form/note", {{"id", fixed}, {"label", kMarkup}});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  // One note per account: the reference goes on a second one.
  r = s.Post("/accounts/make", {{"section", "FixedMaterialAssets"},
                                {"name", "Machines"},
                                {"category", "Tools"},
                                {"currency", "DKK"}});
  ASSERT_TRUE(r);
  std::string second_fixed;
  for (const std::string& id : allMatches(r->body, "value=\"(acco__FMA_\\w+)\"")) {
    if (id != fixed)
      second_fixed = id;
  }
  ASSERT_FALSE(second_fixed.empty()) << r->body;
  r = s.Post("/reference/make", {{"section", "FixedMaterialAssets"},
                                 {"title", kAttr},
                                 {"FixedMaterialAssets", second_fixed}});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;

  // An event through an event form, its PDF named with markup.
  const std::string form_pdf = kMarkup + ".pdf";
  r = s.PostMultipart("/form/indskud",
                      {{"label", kMarkup},
                       {"amount", "100"},
                       {"LiquiedAssets", liquid},
                       {"Equity", equity},
                       {"currency", "DKK"},
                       {"date", "01/02/2025"}},
                      form_pdf);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  r = s.Get("/api/events");
  ASSERT_TRUE(r);
  const std::string form_event = firstMatch(r->body, "<div>(event__\\w+)</div>");
  ASSERT_FALSE(form_event.empty());

  // An event through the command line, relabelled, with two more PDFs.
  const std::string cli_event = firstMatch(s.Cli("event add " + cliWord(kMarkup) + " 03/02/2025"),
                                           "event created: (event__\\w+)");
  ASSERT_FALSE(cli_event.empty());
  EXPECT_NE(s.Cli("event edit " + cli_event + " label " + cliWord(kAttr)).find("successfully"),
            std::string::npos);
  const std::string api_pdf = kAttr + ".pdf";
  r = s.PostMultipart("/api/attachment", {{"id", cli_event}}, api_pdf);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  const std::string intake_pdf = kMarkup + kAttr + ".pdf";
  r = s.PostMultipart("/form/add-attachment", {{"id", cli_event}}, intake_pdf);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;

  // The management's report text.
  r = s.Post("/form/ledelsesberetning", {{"year", "2025"}, {"text", kMarkup + typst_markup}});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;

  // The ultimo table, the alerts and the notes' years are made at start-up.
  s.Start();

  const std::string kMarkupQ = UrlEscape(kMarkup);
  const std::string kAttrQ = UrlEscape(kAttr);
  struct Shown {
    std::string url;
    std::vector<std::string> values; // must appear, escaped
  };
  const std::vector<Shown> pages = {
      // Stored text.
      {"/api/events", {kMarkup, kAttr}},
      {"/api/event?id=" + form_event, {}},
      {"/event-log?id=" + cli_event, {kMarkup, kAttr}},
      {"/api/attachments?id=" + cli_event, {api_pdf, intake_pdf}},
      {"/api/attachments?id=" + form_event, {form_pdf}},
      {"/api/accounts", {kMarkup, kAttr}},
      {"/section/accounts?section=Equity", {kMarkup, kAttr}},
      {"/accounts/get?section=LiquiedAssets", {kMarkup}},
      {"/reference/get?section=FixedMaterialAssets", {kMarkup, kAttr}},
      {"/form/note", {kMarkup}},
      {"/balance/sections?section=LiquiedAssets&label=Cash&year=2025", {kMarkup, kAttr}},
      {"/accounts/entries/sum?section=Equity&year=2025", {kMarkup}},
      {"/form/ledelsesberetning?year=2025", {kMarkup}},
      {"/api/alerts", {}},
      {"/api/notes", {}},
      {"/api/accounts/uninit", {}},
      {"/health/fragment", {}},
      {"/report/list", {}},
      {"/form/infomation", {}},
      {"/balance/body?year=2025", {}},
      {"/result/body?year=2025", {}},
      {"/", {}},
      {"/settings", {}},
      {"/result", {}},
      {"/balance", {}},
      {"/accounts", {}},
      {"/notes", {}},
      {"/alerts", {}},
      {"/audit", {}},
      // Query values shown back.
      {"/balance/sections/sum?section=" + kAttrQ + "&label=" + kMarkupQ, {kMarkup, kAttr}},
      {"/balance/sections?section=Equity&label=" + kMarkupQ + "&year=2025", {kMarkup}},
      {"/accounts/view?section=" + kAttrQ + "&label=" + kMarkupQ, {kMarkup, kAttr}},
      {"/accounts/view?small=true&section=" + kAttrQ + "&label=" + kMarkupQ, {kMarkup, kAttr}},
      {"/accounts/get?section=" + kAttrQ, {kAttr}},
      {"/reference/get?section=" + kAttrQ, {kAttr}},
      {"/api/attachments?id=" + kAttrQ, {kAttr}},
      {"/event-log?id=" + kMarkupQ, {}},
  };
  auto check = [&](const std::string& what, const httplib::Result& res,
                   const std::vector<std::string>& values) {
    SCOPED_TRACE(what);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(res->get_header_value("Content-Type").rfind("text/html", 0), 0u);
    const std::string& body = res->body;
    EXPECT_EQ(body.find("<script>alert"), std::string::npos) << body;
    EXPECT_EQ(body.find(kAttr), std::string::npos) << body;
    const std::string shown = normalised(body);
    for (const std::string& v : values) {
      EXPECT_NE(shown.find(escaped(v)), std::string::npos) << "not shown: " << v << "\n" << body;
    }
  };
  for (const Shown& p : pages)
    check(p.url, s.Get(p.url), p.values);

  // Command-line replies echo the command.
  for (const std::string& cmd : {kMarkup, kAttr, "event add " + cliWord(kMarkup) + " 1/1/1"}) {
    check("/cli " + cmd, s.Post("/cli", {{"cmd", cmd}}), {cmd});
  }

  // Completion answers stay JSON whatever is typed.
  for (const std::string& q : std::vector<std::string>{kMarkup, kAttr, "e"}) {
    auto c = s.Get("/cli/complete?q=" + UrlEscape(q));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->status, 200);
    EXPECT_EQ(c->body.find('<'), std::string::npos) << c->body;
    EXPECT_TRUE(nlohmann::json::accept(c->body)) << q << ": " << c->body;
  }

  // Refusals that name the input answer as plain text or JSON, never HTML.
  {
    auto refused = s.PostMultipart("/form/indskud", {{"amount", "1"},
                                                     {"LiquiedAssets", kMarkup},
                                                     {"Equity", equity},
                                                     {"currency", "DKK"},
                                                     {"date", "01/02/2025"}});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
    EXPECT_EQ(refused->get_header_value("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(refused->get_header_value("X-Content-Type-Options"), "nosniff");
    refused =
        s.Post("/accounts/make",
               {{"section", kMarkup}, {"name", "Till"}, {"category", "c"}, {"currency", "DKK"}});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
    EXPECT_EQ(refused->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(refused->body.find('<'), std::string::npos) << refused->body;
    ASSERT_TRUE(nlohmann::json::accept(refused->body)) << refused->body;
    EXPECT_EQ(nlohmann::json::parse(refused->body)["error"], "invalid section: " + kMarkup);
  }

  // Downloads carry the uploaded name in an intact quoted header parameter.
  for (const auto& [event, expected] : std::vector<std::pair<std::string, std::set<std::string>>>{
           {cli_event, {api_pdf, intake_pdf}}, {form_event, {form_pdf}}}) {
    auto list = s.Get("/api/attachments?id=" + event);
    ASSERT_TRUE(list);
    auto ids = allMatches(list->body, "/api/attachment\\?id=(attach__\\w+)");
    ASSERT_EQ(ids.size(), expected.size()) << list->body;
    std::set<std::string> got;
    for (const std::string& id : ids) {
      auto d = s.Get("/api/attachment?id=" + id);
      ASSERT_TRUE(d);
      ASSERT_EQ(d->status, 200) << d->body;
      EXPECT_EQ(d->body, kPDF);
      const std::string disposition = d->get_header_value("Content-Disposition");
      constexpr std::string_view kPrefix = "inline; filename=";
      ASSERT_EQ(disposition.rfind(kPrefix, 0), 0u) << disposition;
      auto name = unquote(std::string_view(disposition).substr(kPrefix.size()));
      ASSERT_TRUE(name) << disposition;
      got.insert(*name);
    }
    EXPECT_EQ(got, expected);
  }

  // The company file keeps the name as text.
  auto config = nlohmann::json::parse(ReadFile(s.work() / "data/config.json"));
  EXPECT_EQ(config["Name"], kMarkup + typst_markup);

  // The report sets the name and the management's text as text, not markup.
  r = s.Post("/report/render/yearly", {{"year", "2025"}});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  r = s.Get("/report/download?year=2025");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  const fs::path pdf = s.root() / "report.pdf";
  WriteFile(pdf, r->body);
  std::string text;
  if (FILE* p = ::popen(("pdftotext -q '" + pdf.string() + "' -").c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
      text.append(buf, n);
    ::pclose(p);
  }
  fs::remove(pdf);
  EXPECT_NE(text.find("<script>alert("), std::string::npos) << text;
  EXPECT_NE(text.find("#panic(1) *b* $x$ ]"), std::string::npos) << text;
}

// ---------------------------------------------------------------------------
// Path-like values.

struct Stamp {
  std::uintmax_t size = 0;
  fs::file_time_type mtime;
  bool operator==(const Stamp&) const = default;
  friend void PrintTo(const Stamp& st, std::ostream* os) {
    *os << st.size << " bytes @" << st.mtime.time_since_epoch().count();
  }
};

// Every file and directory below root except the working directory's data/
// and backup/ and the files the server and the harness write by design
// (app.log, captured output). Directory times change when a child is made,
// so directories are recorded by presence only.
std::map<std::string, Stamp> outsideData(const fs::path& root, const fs::path& work) {
  const std::set<fs::path> skipped = {work / "data", work / "backup", work / "app.log",
                                      work / ".test-stdout", work / ".test-stderr"};
  std::map<std::string, Stamp> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    if (skipped.count(it->path())) {
      it.disable_recursion_pending();
      continue;
    }
    Stamp st;
    if (!it->is_directory())
      st = {it->file_size(), it->last_write_time()};
    out[it->path().lexically_relative(root).string()] = st;
  }
  return out;
}

std::set<std::string> filesIn(const fs::path& dir) {
  std::set<std::string> out;
  if (!fs::exists(dir))
    return out;
  for (const auto& e : fs::directory_iterator(dir))
    out.insert(e.path().filename().string());
  return out;
}

TEST(HostilePaths, StayInsideDataAndBackup) {
  Server s;
  const fs::path sentinel = s.root() / "sentinel";
  WriteFile(sentinel, "outside the working directory");
  const std::string abs_sentinel = sentinel.string();
  const fs::path attachments = s.work() / "data" / "attachment";

  const std::string liquid = firstMatch(s.Cli("account add LiquiedAssets 'Bank account' Bank DKK"),
                                        "account created: (acco__\\w+)");
  const std::string equity = firstMatch(s.Cli("account add Equity 'Share capital' Capital DKK"),
                                        "account created: (acco__\\w+)");
  const std::string event =
      firstMatch(s.Cli("event add 'Desk purchase' 01/02/2025"), "event created: (event__\\w+)");
  ASSERT_FALSE(liquid.empty());
  ASSERT_FALSE(equity.empty());
  ASSERT_FALSE(event.empty());
  auto r = s.PostMultipart("/api/attachment", {{"id", event}}, "desk.pdf");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  const std::set<std::string> first_files = filesIn(attachments);
  ASSERT_EQ(first_files.size(), 1u);
  const std::string stored = *first_files.begin();
  const std::string first_id = stored.substr(0, stored.find('.'));

  const auto before = outsideData(s.root(), s.work());
  const auto sentinel_before = Stamp{fs::file_size(sentinel), fs::last_write_time(sentinel)};
  const std::vector<std::string> absolute_targets = {"/tmp/x", "/tmp/x.pdf", "/x.pdf"};
  std::set<std::string> absent_before;
  for (const auto& p : absolute_targets) {
    if (!fs::exists(p))
      absent_before.insert(p);
  }

  // Uploaded file names: the upload is either refused or stored under a name
  // of the server's own making in the attachment directory.
  const std::vector<std::string> upload_names = {
      "../../escape.pdf",
      "../../../../../../../../tmp/x.pdf",
      "/tmp/x.pdf",
      (s.root() / "absolute.pdf").string(),
      std::string("a\0b.pdf", 7),
      std::string("evil.txt\0.pdf", 13),
      "..\\..\\back.pdf",
      "data/../../dots.pdf",
  };
  const std::regex own_name("attach__[0-9A-Za-z]{12}\\.pdf(\\.zst)?");
  struct Upload {
    std::string route;
    httplib::Params fields;
  };
  const std::vector<Upload> routes = {
      {"/api/attachment", {{"id", event}}},
      {"/form/add-attachment", {{"id", event}}},
      {"/form/indskud",
       {{"label", "Capital paid in"},
        {"amount", "100"},
        {"LiquiedAssets", liquid},
        {"Equity", equity},
        {"currency", "DKK"},
        {"date", "01/02/2025"}}},
  };
  for (const Upload& u : routes) {
    for (const std::string& name : upload_names) {
      SCOPED_TRACE(u.route + " " + GoQuote(name));
      const auto files_before = filesIn(attachments);
      auto res = s.PostMultipart(u.route, u.fields, name);
      ASSERT_TRUE(res);
      auto files_after = filesIn(attachments);
      if (res->status == 200) {
        std::vector<std::string> added;
        for (const auto& f : files_after) {
          if (!files_before.count(f))
            added.push_back(f);
        }
        ASSERT_EQ(added.size(), 1u);
        EXPECT_TRUE(std::regex_match(added[0], own_name)) << added[0];
      } else {
        EXPECT_EQ(res->status, 400) << res->body;
        EXPECT_EQ(files_after, files_before);
      }
    }
  }

  // Each stored name comes back as one intact header parameter.
  r = s.Get("/api/attachments?id=" + event);
  ASSERT_TRUE(r);
  for (const std::string& id : allMatches(r->body, "/api/attachment\\?id=(attach__\\w+)")) {
    auto d = s.Get("/api/attachment?id=" + id);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->status, 200);
    const std::string disposition = d->get_header_value("Content-Disposition");
    EXPECT_TRUE(std::none_of(disposition.begin(), disposition.end(), [](char c) {
      return static_cast<unsigned char>(c) < 0x20;
    })) << GoQuote(disposition);
    EXPECT_TRUE(unquote(disposition.substr(disposition.find('=') + 1))) << GoQuote(disposition);
  }

  // Identifiers, years and names that reach a file look-up.
  struct Probe {
    std::string method;
    std::string url;
    httplib::Params fields; // posted url-encoded (multipart with a PDF for "PDF")
    int status;
  };
  auto q = [](const std::string& v) { return UrlEscape(v); };
  const std::vector<std::string> path_ids = {"../sentinel",
                                             "../../sentinel",
                                             abs_sentinel,
                                             std::string("a\0b", 3),
                                             "..\\..\\sentinel",
                                             "data/attachment/" + stored,
                                             first_id + "/../" + first_id};
  std::vector<Probe> probes;
  for (const std::string& id : path_ids) {
    probes.push_back({"GET", "/api/attachment?id=" + q(id), {}, 404});
    probes.push_back({"DELETE", "/api/attachment?id=" + q(id), {}, 404});
    probes.push_back({"PDF", "/api/attachment", {{"id", id}}, 400});
    probes.push_back({"PDF", "/form/add-attachment", {{"id", id}}, 400});
    probes.push_back({"DELETE", "/api/event?id=" + q(id), {}, 500});
    probes.push_back({"POST", "/api/events/delete", {{"eventid", id}}, 400});
    probes.push_back({"GET", "/api/attachments?id=" + q(id), {}, 200});
    probes.push_back({"GET", "/event-log?id=" + q(id), {}, 200});
  }
  // Passes the loose event-id rule ("x_" and twelve bytes): stored under an
  // attachment name of the server's making.
  probes.push_back({"PDF", "/form/add-attachment", {{"id", "x_../../../../"}}, 200});
  const std::vector<std::string> path_years = {"../../sentinel", abs_sentinel,
                                               "2025/../../../sentinel", std::string("2025\0", 5),
                                               "..\\2025"};
  for (const std::string& year : path_years) {
    probes.push_back({"GET", "/report/download?year=" + q(year), {}, 400});
    probes.push_back({"POST", "/report/render/yearly", {{"year", year}}, 400});
    probes.push_back({"GET", "/form/ledelsesberetning?year=" + q(year), {}, 400});
    probes.push_back({"POST", "/form/ledelsesberetning", {{"year", year}, {"text", "x"}}, 400});
    probes.push_back({"GET", "/balance/body?year=" + q(year), {}, 500});
    probes.push_back({"GET", "/result/body?year=" + q(year), {}, 500});
  }
  probes.push_back({"GET", "/report/download?year=-1", {}, 404});
  probes.push_back({"GET", "/static/../../sentinel", {}, 404});
  probes.push_back({"GET", "/static/%2e%2e/%2e%2e/sentinel", {}, 404});
  probes.push_back({"POST",
                    "/backup",
                    {{"file", "../../escape.xlsx"}, {"name", abs_sentinel}, {"path", "/tmp/x"}},
                    200});
  for (const Probe& p : probes) {
    SCOPED_TRACE(p.method + " " + p.url + " " +
                 (p.fields.empty() ? "" : GoQuote(p.fields.begin()->second)));
    auto send = [&] {
      if (p.method == "GET")
        return s.Get(p.url);
      if (p.method == "DELETE")
        return s.Delete(p.url);
      if (p.method == "PDF")
        return s.PostMultipart(p.url, p.fields, "probe.pdf");
      return s.Post(p.url, p.fields);
    };
    auto res = send();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, p.status) << res->body;
  }

  // The backup went where backups go, under a name of its own.
  for (const auto& f : filesIn(s.work() / "backup")) {
    EXPECT_TRUE(std::regex_match(f, std::regex("backup-\\d{4}-\\d{2}-\\d{2}-\\d{6}\\.xlsx"))) << f;
  }
  EXPECT_EQ(filesIn(s.work() / "backup").size(), 1u);
  // Every attachment file bears a name of the server's making, and the
  // first one survived every look-up and removal aimed at it.
  for (const auto& f : filesIn(attachments))
    EXPECT_TRUE(std::regex_match(f, own_name)) << f;
  EXPECT_TRUE(filesIn(attachments).count(stored));
  r = s.Get("/api/attachment?id=" + first_id);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, kPDF);

  // Nothing outside data/ and backup/ was made, changed or removed.
  EXPECT_EQ(outsideData(s.root(), s.work()), before);
  EXPECT_EQ((Stamp{fs::file_size(sentinel), fs::last_write_time(sentinel)}), sentinel_before);
  EXPECT_EQ(ReadFile(sentinel), "outside the working directory");
  for (const auto& p : absent_before)
    EXPECT_FALSE(fs::exists(p)) << p;
}

} // namespace
} // namespace korvant::testing
