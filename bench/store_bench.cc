// Ledger store figures:
//   1. appends per second through InsertEvent (3 lines each) against a bare
//      SQLite insert-and-commit loop at the same settings, in the same run;
//   2. the start-up rebuild (ReloadALLEvent) over logs of 100,000 and
//      1,000,000 events with 2-3 lines: wall time and peak memory, against
//      inserting the same projected rows in one transaction;
//   3. VerifyChain over the largest log: records per second.
// Every measured phase runs in a child process of its own, so its peak
// resident set (getrusage of that child) is its own.
//
// usage: store_bench [--dir DIR] [--appends N] [--sizes N,N,...] [--keep]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "store/event_log.h"
#include "store/projection.h"
#include "store/schema.h"

using namespace korvant;
using namespace korvant::store;

namespace {

// Batch size for BuildLog only. The measured appends commit one event per transaction.
constexpr int kBuildBatch = 10'000; // records per transaction while building a large log
// GeneratedEvent picks its three accounts from this many, cycling by index.
constexpr int kAccounts = 60;       // distinct accounts the generated lines use

using Seconds = std::chrono::duration<double>;

double Since(std::chrono::steady_clock::time_point start) {
  return Seconds(std::chrono::steady_clock::now() - start).count();
}

// Called in the parent and in forked children alike. In a child, the exit status 1 makes InChild
// in the parent fail too.
[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "store_bench: %s\n", what.c_str());
  std::exit(1);
}

void Check(const Status& st, const char* what) {
  if (!st.ok())
    Die(std::string(what) + ": " + st.error().message());
}

// Opens or creates the database and creates the full schema, exiting on any failure.
std::unique_ptr<Db> OpenLedger(const std::string& path) {
  auto db = Db::Open(path);
  if (!db.ok())
    Die("open " + path + ": " + db.error().message());
  Check(CreateSchema(**db), "create schema");
  return std::move(*db);
}

// Also deletes SQLite's WAL and shared-memory side files, so a later open starts from an empty
// database rather than a stale log.
void Remove(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm"})
    std::filesystem::remove(path + suffix);
}

struct ChildFigures {
  double peak_rss_mib = 0;
  // Both times come from the child's rusage, so they count only the work done in that child.
  double cpu_s = 0; // user + system time: less disturbed by other load than wall time
};

// Runs body in a forked child and returns the child's peak resident set.
ChildFigures InChild(const std::function<void()>& body) {
  // Flushes first so buffered parent output is not copied into the child and printed twice.
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid < 0)
    Die("fork failed");
  if (pid == 0) {
    body();
    std::fflush(stdout);
    // _Exit skips static destructors and atexit handlers, so the child ends without running the
    // parent's cleanup.
    std::_Exit(0);
  }
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    Die("a measured phase failed");
  }
  auto secs = [](const timeval& tv) { return tv.tv_sec + tv.tv_usec / 1e6; };
  // ru_maxrss is in KiB on Linux; the timevals are summed as seconds plus microseconds over one
  // million.
  return {usage.ru_maxrss / 1024.0, secs(usage.ru_utime) + secs(usage.ru_stime)};
}

// Builds kAccounts fixed identifiers. The suffixes 1000000 to 1000059 all have seven digits, so
// the identifiers share one length.
std::vector<AccountID> Accounts() {
  std::vector<AccountID> out;
  for (int i = 0; i < kAccounts; ++i)
    out.emplace_back("acco__FMA_bench" + std::to_string(1000000 + i));
  return out;
}

// Event i of a generated ledger: 3 lines for even i, 2 for odd i.
EventConstructure GeneratedEvent(int i, const std::vector<AccountID>& accounts) {
  EventConstructure r;
  r.ID = CreateEventLogID();
  r.EventID = CreateEventID();
  r.Label = "bench event " + std::to_string(i);
  // Dates cycle through 2,000 days from 2020-01-01, so event 2000 falls on the same day as event
  // 0.
  int day = i % 2000;
  r.Date = ZonedTime::FromDay(std::chrono::sys_days{std::chrono::year{2020} / 1 / 1} +
                              std::chrono::days{day});
  r.CreatedBy = UserID("user");
  r.SourceInfo = "web form";
  r.Status = EventStatus("posted");
  // The amount depends only on i, e.g. i = 4 gives 1000 + 4 * 13 = 1052. Its accounts are
  // accounts[4] (debit 1052), accounts[29] (credit 842) and accounts[54] (credit 210).
  std::int64_t amount = 1000 + (i % 97) * 13;
  const AccountID& a = accounts[i % kAccounts];
  const AccountID& b = accounts[(i * 7 + 1) % kAccounts];
  const AccountID& c = accounts[(i * 13 + 2) % kAccounts];
  r.Entries.push_back({CreateEntryID(), EventID(), a, amount, 0, Currency("DKK")});
  // Even events split the credit into four fifths and one fifth. Integer division leaves the
  // remainder in the larger part, so debits always equal credits.
  if (i % 2 == 0) {
    r.Entries.push_back({CreateEntryID(), EventID(), b, 0, amount - amount / 5, Currency("DKK")});
    r.Entries.push_back({CreateEntryID(), EventID(), c, 0, amount / 5, Currency("DKK")});
  } else {
    r.Entries.push_back({CreateEntryID(), EventID(), b, 0, amount, Currency("DKK")});
  }
  return r;
}

// ---- 1. Appends -------------------------------------------------------------

double AppendsPerSecond(const std::string& path, int n) {
  auto db = OpenLedger(path);
  auto accounts = Accounts();
  Clock clock = SystemClock();
  // Twenty events are inserted before timing starts, so opening and preparing costs stay out of
  // the measured rate.
  for (int i = 0; i < 20; ++i)
    Check(InsertEvent(*db, GeneratedEvent(i, accounts), clock), "warm-up");
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i)
    Check(InsertEvent(*db, GeneratedEvent(i, accounts), clock), "append");
  // Appends per second of wall time. Each InsertEvent call is its own committed write.
  return n / Since(start);
}

// One row of about the size of a log record per transaction, on a connection
// opened with the same settings (WAL, synchronous FULL).
double BareCommitsPerSecond(const std::string& path, int n) {
  auto opened = Db::Open(path);
  if (!opened.ok())
    Die("open bare: " + opened.error().message());
  auto conn = (*opened)->Acquire();
  conn->exec("CREATE TABLE IF NOT EXISTS bare (id TEXT PRIMARY KEY, payload BLOB NOT NULL)");
  // The 600-byte payload is about the size of one log record, as the comment above says.
  const std::string payload(600, 'x');
  SQLite::Statement insert(conn.get(), "INSERT INTO bare (id, payload) VALUES (?, ?)");
  auto one = [&](int i) {
    WriteTransaction tx(conn.get());
    // Appending i keeps keys apart between the warm-up calls, which pass -1 to -20, and the timed
    // calls, which pass 0 to n-1.
    insert.bind(1, CreateEventLogID().str() + std::to_string(i));
    insert.bind(2, payload.data(), static_cast<int>(payload.size()));
    insert.exec();
    insert.reset();
    // One commit per row, so the rate measures the cost of a durable commit more than the cost of
    // an insert.
    tx.Commit();
  };
  for (int i = 0; i < 20; ++i)
    one(-1 - i);
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i)
    one(i);
  return n / Since(start);
}

// The same rows an append writes (log row, tip, event row, three lines),
// written with statements prepared once and no hashing, JSON or projection:
// the floor the schema itself sets.
double SameRowsCommitsPerSecond(const std::string& path, int n) {
  auto db = OpenLedger(path);
  auto accounts = Accounts();
  auto conn = db->Acquire();
  SQLite::Statement log(
      conn.get(), "INSERT INTO event_logs (id, event_id, label, date, created_at, created_by, "
                  "source, status, prev_hash, hash, entries, attachments) "
                  "VALUES (?, ?, 'bench event', '2024-01-01T00:00:00Z', "
                  "'2024-01-01T00:00:00Z', 'user', 'web form', 'posted', ?, ?, ?, 'null')");
  SQLite::Statement tip(conn.get(), "INSERT INTO chain_state (id, tip_hash) VALUES (1, ?) "
                                    "ON CONFLICT(id) DO UPDATE SET tip_hash = excluded.tip_hash");
  SQLite::Statement event(conn.get(), "INSERT INTO events (id, label, date, synthetic) "
                                      "VALUES (?, 'bench event', '2024-01-01T00:00:00Z', 0)");
  SQLite::Statement line(conn.get(),
                         "INSERT INTO entries (id, event_id, account_id, debit, credit, currency) "
                         "VALUES (?, ?, ?, ?, ?, 'DKK')");
  const std::string hash(64, 'a');
  auto one = [&](int i) {
    EventConstructure r = GeneratedEvent(i, accounts);
    // Odd events have only two lines; copying the last line pads them to three, so every timed
    // write has the same row count.
    r.Entries.resize(3, r.Entries.back());
    const std::string entries = EntriesJson(r.Entries);
    WriteTransaction tx(conn.get());
    log.bind(1, r.ID.str());
    log.bind(2, r.EventID.str());
    log.bind(3, hash);
    log.bind(4, hash);
    log.bind(5, entries.data(), static_cast<int>(entries.size()));
    log.exec();
    log.reset();
    // chain_state keeps a single row with id 1, which the upsert overwrites on every append.
    tip.bind(1, hash);
    tip.exec();
    tip.reset();
    event.bind(1, r.EventID.str());
    event.exec();
    event.reset();
    for (const Entry& e : r.Entries) {
      line.bind(1, CreateEntryID().str());
      line.bind(2, r.EventID.str());
      line.bind(3, e.AccountID.str());
      line.bind(4, e.Debit == 0 ? std::int64_t{0} : e.Debit);
      line.bind(5, e.Debit == 0 ? std::int64_t{1} : std::int64_t{0});
      line.exec();
      line.reset();
    }
    tx.Commit();
  };
  // The warm-up uses indices 0 to 19 and the timed loop continues from 20, so no index repeats.
  for (int i = 0; i < 20; ++i)
    one(i);
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i)
    one(20 + i);
  return n / Since(start);
}

void BenchAppends(const std::string& dir, int n) {
  std::printf("== appends: %d per round, 3 rounds, alternating\n", n);
  double ours_total = 0;
  double bare_total = 0;
  double same_total = 0;
  // Each round runs all three variants in a fixed order against freshly removed files, so drift in
  // disk state affects them alike.
  constexpr int kRounds = 3;
  for (int round = 0; round < kRounds; ++round) {
    const std::string bare_path = dir + "/bare.db";
    const std::string same_path = dir + "/same-rows.db";
    const std::string ours_path = dir + "/appends.db";
    for (const auto& p : {bare_path, same_path, ours_path})
      Remove(p);
    double bare = BareCommitsPerSecond(bare_path, n);
    double same = SameRowsCommitsPerSecond(same_path, n);
    double ours = AppendsPerSecond(ours_path, n);
    std::printf("round %d: bare one-row commit %.0f/s, same rows bare %.0f/s, "
                "InsertEvent (3 lines) %.0f/s; ratio %.2f to bare, %.2f to same rows\n",
                round + 1, bare, same, ours, ours / bare, ours / same);
    ours_total += ours;
    bare_total += bare;
    same_total += same;
    for (const auto& p : {bare_path, same_path, ours_path})
      Remove(p);
  }
  // The mean ratios divide the summed rates, which equals dividing the mean rates, since both sums
  // cover kRounds rounds.
  std::printf("mean: bare %.0f/s, same rows %.0f/s, InsertEvent %.0f/s; ratio %.2f to bare, "
              "%.2f to same rows\n",
              bare_total / kRounds, same_total / kRounds, ours_total / kRounds,
              ours_total / bare_total, ours_total / same_total);
}

// ---- 2. Rebuild ----------------------------------------------------------------

void BuildLog(const std::string& path, int n) {
  auto db = OpenLedger(path);
  auto accounts = Accounts();
  Clock clock = SystemClock();
  auto conn = db->Acquire();
  // Building is set-up, not measured: a large cache keeps it short.
  conn->exec("PRAGMA cache_size = -262144");
  conn->exec("PRAGMA temp_store = MEMORY");
  for (int done = 0; done < n;) {
    WriteTransaction tx(conn.get());
    // Commits every kBuildBatch events, e.g. 100,000 events make ten transactions.
    for (int k = 0; k < kBuildBatch && done < n; ++k, ++done) {
      Check(InsertEventTx(conn.get(), GeneratedEvent(done, accounts), clock), "build");
    }
    tx.Commit();
  }
}

// Inserts the rows a rebuild of n generated events produces (events rows and
// their netted lines, which equal the generated lines) in one transaction.
// tuned: with the connection settings the rebuild uses for itself
// (statement journals in memory, 64 MiB page cache).
void InsertRowsOnce(const std::string& path, int n, bool tuned) {
  auto db = OpenLedger(path);
  auto accounts = Accounts();
  auto conn = db->Acquire();
  if (tuned) {
    conn->exec("PRAGMA temp_store = MEMORY");
    // 65,536 KiB, which is the 64 MiB the comment above names.
    conn->exec("PRAGMA cache_size = -65536");
  }
  // Every row goes into a single transaction with one commit at the end, for comparison with the
  // rebuild's own writes.
  WriteTransaction tx(conn.get());
  SQLite::Statement event(conn.get(),
                          "INSERT INTO events (id, label, date, synthetic) VALUES (?, ?, ?, ?)");
  SQLite::Statement line(conn.get(),
                         "INSERT INTO entries (id, event_id, account_id, debit, credit, currency) "
                         "VALUES (?, ?, ?, ?, ?, ?)");
  for (int i = 0; i < n; ++i) {
    EventConstructure r = GeneratedEvent(i, accounts);
    event.bind(1, r.EventID.str());
    event.bind(2, r.Label);
    event.bind(3, FormatRFC3339(r.Date));
    event.bind(4, 0);
    event.exec();
    event.reset();
    for (const Entry& e : r.Entries) {
      line.bind(1, CreateEntryID().str());
      line.bind(2, r.EventID.str());
      line.bind(3, e.AccountID.str());
      line.bind(4, e.Debit);
      line.bind(5, e.Credit);
      line.bind(6, e.Currency.str());
      line.exec();
      line.reset();
    }
  }
  tx.Commit();
}

void BenchRebuild(const std::string& dir, int n) {
  std::printf("== rebuild: %d events of 2-3 lines\n", n);
  const std::string log_path = dir + "/log-" + std::to_string(n) + ".db";
  // An existing log from an earlier run with --keep is reused, so only the first run pays for
  // building it.
  if (!std::filesystem::exists(log_path)) {
    auto start = std::chrono::steady_clock::now();
    // Building runs in a child too, so its memory does not count toward the later phases.
    InChild([&] { BuildLog(log_path, n); });
    std::printf("built the log through InsertEventTx (%d per transaction) in %.1f s\n", kBuildBatch,
                Since(start));
  }
  double rebuild_s = 0;
  double rebuild_cpu_s = 0;
  // Two rounds, so a cold first round can be compared with a warm second; only the second round's
  // times feed the ratios below.
  for (int round = 0; round < 2; ++round) {
    auto start = std::chrono::steady_clock::now();
    ChildFigures f = InChild([&] {
      auto db = Db::Open(log_path);
      if (!db.ok())
        Die(db.error().message());
      Check(ReloadALLEvent(**db), "ReloadALLEvent");
    });
    rebuild_s = Since(start);
    rebuild_cpu_s = f.cpu_s;
    std::printf("ReloadALLEvent round %d: %.2f s wall, %.2f s cpu, peak RSS %.1f MiB\n", round + 1,
                rebuild_s, f.cpu_s, f.peak_rss_mib);
  }

  const std::string rows_path = dir + "/rows-" + std::to_string(n) + ".db";
  // The default-settings variant runs first, then the tuned one, each on a freshly removed file.
  for (bool tuned : {false, true}) {
    Remove(rows_path);
    auto start = std::chrono::steady_clock::now();
    ChildFigures f = InChild([&] { InsertRowsOnce(rows_path, n, tuned); });
    double insert_s = Since(start);
    const char* how = tuned ? "with the rebuild's settings" : "default settings";
    std::printf("insert the same rows in one transaction, %s: %.2f s wall, %.2f s cpu, "
                "peak RSS %.1f MiB\n",
                how, insert_s, f.cpu_s, f.peak_rss_mib);
    // Values above 1 mean the rebuild is slower than the plain insert of the same rows.
    std::printf("rebuild / insert (%s): %.2f wall, %.2f cpu\n", how, rebuild_s / insert_s,
                rebuild_cpu_s / f.cpu_s);
  }
  Remove(rows_path);
}

// ---- 3. VerifyChain ---------------------------------------------------------------

void BenchVerify(const std::string& log_path) {
  std::printf("== VerifyChain: %s\n", log_path.c_str());
  ChildFigures f = InChild([&] {
    auto db = Db::Open(log_path);
    if (!db.ok())
      Die(db.error().message());
    // The timer starts after the open, so the rate covers only VerifyChain itself.
    auto start = std::chrono::steady_clock::now();
    auto v = VerifyChain(**db);
    double s = Since(start);
    if (!v.ok())
      Die(v.error().message());
    // A readable but broken chain is a separate failure from an error result, and names the first
    // record that failed and why.
    if (!v->ok)
      Die("chain broken at " + v->failed_id.str() + ": " + v->reason);
    std::printf("%lld records in %.2f s: %.0f records/s\n", static_cast<long long>(v->checked), s,
                v->checked / s);
  });
  // The peak memory comes from the child, so it is printed after the child's own rate line.
  std::printf("peak RSS %.1f MiB\n", f.peak_rss_mib);
}

} // namespace

int main(int argc, char** argv) {
  std::string dir = "store-bench-data";
  int appends = 1000;
  std::vector<int> sizes = {100'000, 1'000'000};
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Fetches the value after a flag and advances i past it; it exits when the flag is the last
    // argument.
    auto next = [&]() -> std::string {
      if (i + 1 >= argc)
        Die("missing value after " + arg);
      return argv[++i];
    };
    if (arg == "--dir") {
      dir = next();
    } else if (arg == "--appends") {
      appends = std::stoi(next());
    } else if (arg == "--sizes") {
      // A given --sizes replaces the default list instead of adding to it.
      sizes.clear();
      std::string list = next();
      // Scans comma-separated numbers. The loop runs while pos is at most the size, so a final
      // item without a trailing comma is read. For "1000,5000" it pushes 1000 (comma at 4), then
      // 5000 (comma set to 9), and stops at pos 10. Empty items such as ",," are skipped.
      for (std::size_t pos = 0; pos <= list.size();) {
        std::size_t comma = list.find(',', pos);
        if (comma == std::string::npos)
          comma = list.size();
        if (comma > pos)
          sizes.push_back(std::stoi(list.substr(pos, comma - pos)));
        pos = comma + 1;
      }
    } else if (arg == "--keep") {
      keep = true;
    } else {
      Die("unknown option " + arg);
    }
  }
  std::filesystem::create_directories(dir);

  if (appends > 0)
    BenchAppends(dir, appends);
  for (int n : sizes)
    BenchRebuild(dir, n);
  if (!sizes.empty())
    BenchVerify(dir + "/log-" + std::to_string(sizes.back()) + ".db");
  if (!keep) {
    // Only the log files are removed; the directory and anything else in it stay.
    for (int n : sizes)
      Remove(dir + "/log-" + std::to_string(n) + ".db");
  }
  return 0;
}
