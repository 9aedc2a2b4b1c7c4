// Year-end figures, report, backup and balance-view figures:
//   1. ReloadUltimos and BuildBook over a ledger of N events (default
//      100,000, 3 lines each, spread over five years and 120 accounts);
//   2. the yearly report: the Typst helper alone (spawn + compile) and the
//      whole generateYearlyReport (figures + spawn + compile + write) over
//      that ledger;
//   3. a backup workbook of that ledger (wall time, file size, peak memory of
//      the process that wrote it);
//   4. the balance page over 1,000 accounts: the page body and its 13
//      section panels, as the browser loads them.
// Each figure is the median of a few runs (min and max alongside).
//
// usage: report_bench [--dir DIR] [--events N] [--runs N] [--keep]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ledger.h"
#include "books/annual_figures.h"
#include "books/backup.h"
#include "books/service.h"
#include "books/year_end.h"
#include "books/yearly_report.h"
#include "platform/embedded.h"
#include "platform/log.h"
#include "platform/templates.h"
#include "platform/typst.h"
#include "store/accounts.h"
#include "store/event_log.h"
#include "store/schema.h"
#include "store/ultimo.h"
#include "web/balance_views.h"

using namespace korvant;
using bench::BuildLedger;
using bench::kFirstYear;
using bench::kYears;
using bench::MakeAccount;
using bench::OpenLedger;
namespace fs = std::filesystem;

namespace {


using Seconds = std::chrono::duration<double>;

// Every failure in the benchmark prints its cause and exits with status 1, so a partial run prints
// no further figures.
[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "report_bench: %s\n", what.c_str());
  std::exit(1);
}
void Check(const Status& st, const char* what) {
  if (!st.ok()) Die(std::string(what) + ": " + st.error().message());
}

// Seconds, as returned by Time; Print scales them for display.
struct Figures {
  double median = 0, min = 0, max = 0;
};

// Runs body runs times and times each call on the steady clock. The median is the middle element
// after sorting: for 5 runs it is index 2; for an even count such as 4 it is index 2, the upper of
// the two middle values.
Figures Time(int runs, const std::function<void()>& body) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    body();
    t.push_back(Seconds(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(t.begin(), t.end());
  return {t[t.size() / 2], t.front(), t.back()};
}

// The default scale turns seconds into milliseconds, so 0.0123 s prints as 12.30 ms.
void Print(const char* what, const Figures& f, const char* unit = "ms", double scale = 1e3) {
  std::printf("%-58s %10.2f %s  (min %.2f, max %.2f)\n", what, f.median * scale, unit,
              f.min * scale, f.max * scale);
  // Flushed at once so each figure appears as soon as it is measured, and so stdout is empty
  // before a later fork.
  std::fflush(stdout);
}

// Peak resident set of a forked child running body, in MiB.
double PeakRssInChild(const std::function<void()>& body) {
  // Without this flush, text still buffered in the parent would be copied into the child and
  // printed twice.
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid < 0) Die("fork failed");
  if (pid == 0) {
    body();
    std::fflush(stdout);
    // _Exit skips atexit handlers and static destructors, so the child does not tear down state it
    // shares with the parent, such as the open database.
    std::_Exit(0);
  }
  int status = 0;
  rusage usage{};
  // A child that dies on a signal or exits non-zero, including one that called Die, stops the
  // whole benchmark.
  if (wait4(pid, &status, 0, &usage) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    Die("child failed");
  }
  // On Linux ru_maxrss is reported in KiB, so dividing by 1024 gives MiB.
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dir;
  int events = 100'000, runs = 5;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else if (a == "--events" && i + 1 < argc) {
      events = std::atoi(argv[++i]);
    } else if (a == "--runs" && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else if (a == "--keep") {
      keep = true;
    } else {
      // Any unknown option or a flag lacking its value ends the run with the usage text.
      Die("usage: report_bench [--dir DIR] [--events N] [--runs N] [--keep]");
    }
  }
  if (dir.empty()) {
    // mkdtemp replaces the six X characters in place, so the buffer must be writable.
    char tmpl[] = "/tmp/report-bench-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) Die("mkdtemp failed");
    dir = tmpl;
  }
  fs::create_directories(dir);
  // Backups are read back later from dir / "backup", which depends on this change of working
  // directory.
  fs::current_path(dir);  // reports and backups land below the working directory
  // Raising the log level keeps the store's messages from mixing with the printed figures.
  Logger()->set_level(spdlog::level::warn);
  LoadTemplates();

  std::vector<int> years;
  // With kFirstYear 2021 and kYears 5 this gives 2021 through 2025; the report below also needs
  // the year before the last.
  for (int y = kFirstYear; y < kFirstYear + kYears; ++y) years.push_back(y);

  // 1. Figures over the large ledger.
  auto db = OpenLedger(dir / "ledger.db");
  {
    auto start = std::chrono::steady_clock::now();
    BuildLedger(*db, events);
    std::printf("built ledger: %d events, 120 accounts, %d years in %.1f s\n", events, kYears,
                Seconds(std::chrono::steady_clock::now() - start).count());
  }
  books::ServiceHandler service(*db, SystemClock());
  service.YearRange = years;
  // ReloadUltimos is timed first, and BuildBook runs over the service's YearRange set just above.
  Print("ReloadUltimos", Time(runs, [&] { Check(books::ReloadUltimos(service), "ultimos"); }));
  Print("BuildBook (5 years)", Time(runs, [&] { Check(books::BuildBook(service), "book"); }));

  // 2. The yearly report.
  const int year = years.back();
  {
    // Reads the embedded template and the book that the earlier BuildBook runs left in the
    // service.
    auto source = ReadEmbedded("templates/report.typ");
    auto book = service.BookRef();
    TypstRender render;
    render.template_source = *source;
    // The current and the previous year are both passed, so book must hold entries for year and
    // year - 1, which YearRange provides.
    render.inputs = {{"year", WriteJson(books::BookDataJson(book->at(year)))},
                     {"last_year", WriteJson(books::BookDataJson(book->at(year - 1)))},
                     {"company", "Bench ApS"}, {"cvr", "12345678"}, {"first", "1. jan."},
                     {"last", "31. dec."}, {"text", "text"}};
    Print("Typst helper alone (spawn + compile)", Time(runs, [&] {
            auto pdf = RenderTypst(render);
            if (!pdf.ok()) Die(pdf.error().message());
          }));
  }
  Print("generateYearlyReport (BuildBook + spawn + compile + write)", Time(runs, [&] {
          // The callback passed here always returns false.
          auto path = books::generateYearlyReport(service, [] { return false; }, year);
          if (!path.ok()) Die(path.error().message());
        }));

  // 3. The backup workbook, one run per child so each has its own peak.
  {
    std::vector<double> times;
    double rss = 0;
    // Uses half as many runs, and at least one: runs 5 gives 2 children. Each child reports its
    // own peak, and rss keeps the largest.
    for (int i = 0; i < std::max(1, runs / 2); ++i) {
      rss = std::max(rss, PeakRssInChild([&] {
        auto start = std::chrono::steady_clock::now();
        http::Request req;
        http::Response res;
        books::Backup(service)(req, res);
        // Die inside the child exits it with status 1, which the parent's wait then turns into its
        // own "child failed" exit.
        if (res.status != 200) Die("backup: " + res.body);
        std::printf("  backup run: %.2f s\n",
                    Seconds(std::chrono::steady_clock::now() - start).count());
      }));
    }
    std::uintmax_t size = 0;
    // Keeps the size of whichever entry the directory iteration visits last.
    for (const auto& f : fs::directory_iterator(dir / "backup")) size = f.file_size();
    std::printf("backup workbook of %d events: %.1f MiB file, peak RSS of the writer %.0f MiB\n",
                events, static_cast<double>(size) / (1 << 20), rss);
  }

  // 4. The balance page over 1,000 accounts.
  {
    auto small = OpenLedger(dir / "balance.db");
    const char* sections[] = {"FixedMaterialAssets", "FixedImaterialAssets",
                              "CurrentFinancialAssets", "CurrentMaterialAssets", "Receivables",
                              "ResourceStockAssets", "UnfinishedStockAssets",
                              "ProductStockAssets", "LiquiedAssets", "Equity",
                              "acc_dep_fixed_material", "LongtermDebt", "ShorttermDebt"};
    std::vector<store::Ultimo> ultimos;
    // Spreads 1,000 accounts over the 13 sections by i % 13. The first 12 sections get 77 accounts
    // each and the last gets 76.
    for (int i = 0; i < 1000; ++i) {
      auto id = MakeAccount(*small, sections[i % 13], i);
      // Each account gets one DKK ultimo for the report year, whose first value differs per
      // account (100,000 + i) and whose second is fixed.
      ultimos.push_back({id, year, {{store::Currency("DKK"), {100'000 + i, 50'000}}}});
    }
    Check(store::InsertUltimos(*small, ultimos), "ultimos");
    books::ServiceHandler balance_service(*small, SystemClock());
    balance_service.YearRange = years;
    web::SessionTable sessions;
    web::WebContext ctx{balance_service, sessions};
    auto body = web::BalanceBody(ctx);
    auto section = web::BalanceSection(ctx);
    std::size_t bytes = 0;
    // Runs four times as often as the other figures. bytes is reset on each run, so the printed
    // size is that of a single page load.
    Print("balance page: body + 13 section panels, 1,000 accounts", Time(runs * 4, [&] {
            bytes = 0;
            http::Request req;
            req.query = {{"year", std::to_string(year)}};
            http::Response res;
            body(req, res);
            bytes += res.body.size();
            for (const char* s : sections) {
              http::Request r;
              r.query = {{"section", s}, {"label", s}, {"year", std::to_string(year)}};
              http::Response out;
              section(r, out);
              // Only the section panels are checked for status 200; the body's status is not
              // checked.
              if (out.status != 200) Die(std::string("section ") + s + ": " + out.body);
              bytes += out.body.size();
            }
          }));
    std::printf("  (%.0f KiB of HTML)\n", static_cast<double>(bytes) / 1024);
  }

  if (!keep) {
    // The working directory lies inside dir, so the process leaves it before removing the tree.
    fs::current_path("/");
    fs::remove_all(dir);
  } else {
    std::printf("kept %s\n", dir.c_str());
  }
  return 0;
}
