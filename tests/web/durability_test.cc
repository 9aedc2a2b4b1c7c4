// Proof under load: concurrent clients lose nothing, and a server killed at
// random moments comes back with every acknowledged event whole.
#include <gtest/gtest.h>
#include <signal.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <atomic>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "store/db.h"
#include "store/entries.h"
#include "store/event_log.h"
#include "support/server.h"
#include "support/temp_dir.h"

namespace korvant::testing {
namespace {

// Both expense paths use this pair, so every event debits one account and credits the other by the
// same amount.
constexpr const char* kExpenseAccount = "acco__FEX_aaaaaaaaaaaa";
constexpr const char* kLiquidAccount = "acco__LIQ_bbbbbbbbbbbb";

// A financial expense through the multipart form: two balanced lines.
httplib::Result PostExpense(httplib::Client& c, const std::string& cookie, const std::string& name,
                            const std::string& amount) {
  httplib::MultipartFormDataItems items = {
      {"name", name, "", ""},
      {"amount", amount, "", ""},
      {"FinancialExpenses", kExpenseAccount, "", ""},
      {"LiquiedAssets", kLiquidAccount, "", ""},
      {"currency", "DKK", "", ""},
      {"date", "15/06/2025", "", ""},
  };
  return c.Post("/form/feesF", httplib::Headers{{"Cookie", cookie}}, items);
}

httplib::Result Cli(httplib::Client& c, const std::string& cookie, const std::string& cmd) {
  return c.Post("/cli", httplib::Headers{{"Cookie", cookie}}, httplib::Params{{"cmd", cmd}});
}

// Everything a rebuild must reproduce, with the line identifiers left out
// (every projection draws new ones).
struct LedgerSnapshot {
  // These are multisets because, once line ids are dropped, two rows of one event can read the
  // same.
  std::multiset<std::string> events, entries, sums;
  bool operator==(const LedgerSnapshot&) const = default;
};

LedgerSnapshot Snapshot(const std::filesystem::path& db_path) {
  SQLite::Database db(db_path.string(), SQLite::OPEN_READONLY);
  LedgerSnapshot s;
  // The synthetic flag is included so that a rebuild which changes it counts as a difference.
  SQLite::Statement ev(db, "SELECT id || '|' || label || '|' || date || '|' || synthetic FROM events");
  while (ev.executeStep()) s.events.insert(ev.getColumn(0).getString());
  SQLite::Statement en(db,
                       "SELECT event_id || '|' || account_id || '|' || debit || '|' || credit || "
                       "'|' || currency FROM entries");
  while (en.executeStep()) s.entries.insert(en.getColumn(0).getString());
  // Rows whose sums are both zero are left out, so only rows that carry an amount are compared.
  SQLite::Statement su(db,
                       "SELECT event_id || '|' || account_id || '|' || currency || '|' || "
                       "debit_sum || '|' || credit_sum FROM event_account_sums "
                       "WHERE debit_sum != 0 OR credit_sum != 0");
  while (su.executeStep()) s.sums.insert(su.getColumn(0).getString());
  return s;
}

// Every label in these tests is unique, so finding a label means its event is stored.
std::set<std::string> Labels(const std::filesystem::path& db_path) {
  SQLite::Database db(db_path.string(), SQLite::OPEN_READONLY);
  std::set<std::string> out;
  SQLite::Statement q(db, "SELECT label FROM events");
  while (q.executeStep()) out.insert(q.getColumn(0).getString());
  return out;
}

// Checks the event chain and that total debits equal total credits. A broken chain reports the
// first failing id and the reason.
void ExpectChainAndBalance(const std::filesystem::path& db_path) {
  auto db = store::Db::Open(db_path.string());
  ASSERT_TRUE(db.ok()) << db.error().message();
  auto chain = store::VerifyChain(*db.value());
  ASSERT_TRUE(chain.ok()) << chain.error().message();
  EXPECT_TRUE(chain->ok) << chain->failed_id.value << ": " << chain->reason;
  auto balanced = store::BalancedEntries(*db.value());
  ASSERT_TRUE(balanced.ok()) << balanced.error().message();
  EXPECT_TRUE(*balanced) << "debits differ from credits";
}

// 16 threads each run 12 rounds with unique labels. failure_texts keeps each thread's last
// failure, and only rounds that fully succeeded are acknowledged.
TEST(Durability, SixteenConcurrentClientsLoseNothing) {
  constexpr int kClients = 16;
  constexpr int kRounds = 12;
  LoggedInServer s;
  std::atomic<int> failures{0};
  std::vector<std::string> failure_texts(kClients);
  std::vector<std::vector<std::string>> acknowledged(kClients);

  std::vector<std::thread> threads;
  for (int t = 0; t < kClients; ++t) {
    threads.emplace_back([&, t] {
      auto c = s.server->Client();
      for (int i = 0; i < kRounds; ++i) {
        std::string label = "load-" + std::to_string(t) + "-" + std::to_string(i);
        // The parity of t + i splits the rounds half and half between the form and the command
        // line, so neighbouring threads use both paths at once.
        if ((t + i) % 2 == 0) {
          // For t = 2 and i = 4 the amount is "3.4", so the amounts vary across threads and
          // rounds.
          auto r = PostExpense(*c, s.cookie, label, std::to_string(t + 1) + "." + std::to_string(i));
          if (!r || r->status != 200) {
            ++failures;
            failure_texts[t] = r ? r->body : "no answer";
            continue;
          }
          acknowledged[t].push_back(label);
          continue;
        }
        // The command line: an event, then two lines that balance it.
        auto made = Cli(*c, s.cookie, "event add " + label + " 16/06/2025");
        std::smatch m;
        std::string body = made ? made->body : "";
        // The new event id is read from the reply; without it the two entry commands cannot be
        // sent.
        if (!std::regex_search(body, m, std::regex("event created: (event__[0-9A-Za-z]{12})"))) {
          ++failures;
          failure_texts[t] = body;
          continue;
        }
        std::string id = m[1];
        // The event is unbalanced between these two commands, so the balance is only checked after
        // every thread has joined.
        auto d = Cli(*c, s.cookie, "entry add " + id + " " + kExpenseAccount + " DKK 250 0");
        auto k = Cli(*c, s.cookie, "entry add " + id + " " + kLiquidAccount + " DKK 0 250");
        if (!d || !k || d->body.find("entry created") == std::string::npos ||
            k->body.find("entry created") == std::string::npos) {
          ++failures;
          failure_texts[t] = (d ? d->body : "") + (k ? k->body : "");
          continue;
        }
        acknowledged[t].push_back(label);
      }
    });
  }
  // Each thread writes only its own slot of acknowledged and failure_texts without a lock, so they
  // are read only after every join.
  for (auto& th : threads) th.join();
  for (const auto& text : failure_texts) {
    // A reply mentioning busy or locked points to database write contention rather than rejected
    // input.
    EXPECT_EQ(text.find("busy"), std::string::npos) << text;
    EXPECT_EQ(text.find("locked"), std::string::npos) << text;
  }
  EXPECT_EQ(failures.load(), 0);

  auto db_path = s.dir.path() / "data" / "app.db";
  auto labels = Labels(db_path);
  int total = 0;
  for (const auto& list : acknowledged) {
    for (const auto& label : list) {
      EXPECT_TRUE(labels.count(label)) << label << " was acknowledged but is missing";
      ++total;
    }
  }
  // 16 times 12 is 192, so this holds only if every round was acknowledged.
  EXPECT_EQ(total, kClients * kRounds);
  ExpectChainAndBalance(db_path);

  // A restart rebuilds the projection from the log alone.
  LedgerSnapshot before = Snapshot(db_path);
  s.server->Stop();
  // The second process starts over the same directory and is stopped before the snapshot, so the
  // read sees the finished rebuild.
  ServerProcess again(s.dir.path());
  again.Stop();
  EXPECT_TRUE(before == Snapshot(db_path)) << "the rebuild changed the working tables";
}

TEST(Durability, KilledAtRandomMomentsKeepsEveryAcknowledgedEventWhole) {
  constexpr int kTrials = 20;
  constexpr int kClients = 4;
  TempDir dir;
  // The fixed seed makes the kill times repeat from run to run.
  std::mt19937 rng(20261216);
  // Labels build up across trials, so each trial also checks every label acknowledged in earlier
  // trials.
  std::set<std::string> acknowledged;
  // mu guards acknowledged, which every client thread writes.
  std::mutex mu;

  for (int trial = 0; trial < kTrials; ++trial) {
    ServerProcess server(dir.path());
    std::string cookie = server.Login();
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    for (int t = 0; t < kClients; ++t) {
      clients.emplace_back([&, t] {
        auto c = server.Client();
        // The read timeout lets a client blocked on a dead server return.
        c->set_read_timeout(5, 0);
        for (int i = 0; !stop; ++i) {
          std::string label =
              "crash-" + std::to_string(trial) + "-" + std::to_string(t) + "-" + std::to_string(i);
          auto r = PostExpense(*c, cookie, label, "12.34");
          if (!r) return;  // the server is gone
          if (r->status == 200) {
            std::lock_guard<std::mutex> lock(mu);
            acknowledged.insert(label);
          }
        }
      });
    }
    // rng() % 250 plus 50 gives a kill between 50 and 299 ms after the start.
    std::this_thread::sleep_for(std::chrono::milliseconds(50 + rng() % 250));
    // Killing before stop is set means clients are usually mid-request; those requests fail and
    // the threads return.
    server.Stop(/*kill=*/true);
    stop = true;
    for (auto& th : clients) th.join();

    auto db_path = dir.path() / "data" / "app.db";
    {
      SQLite::Database db(db_path.string(), SQLite::OPEN_READWRITE);
      // The database file is checked as the kill left it, before any restart touches it.
      EXPECT_EQ(db.execAndGet("PRAGMA integrity_check").getString(), "ok") << "trial " << trial;
    }
    // The next start must come up on whatever the kill left behind.
    ServerProcess restarted(dir.path());
    restarted.Stop();
    ExpectChainAndBalance(db_path);
    auto labels = Labels(db_path);
    for (const auto& label : acknowledged) {
      EXPECT_TRUE(labels.count(label)) << label << " acknowledged before the kill, lost after";
    }
    // No event is half there: every one has exactly its two lines.
    SQLite::Database db(db_path.string(), SQLite::OPEN_READONLY);
    // The LEFT JOIN counts zero for an event without lines, so an event with no lines is also
    // reported, not only one with a single line.
    SQLite::Statement half(db,
                           "SELECT e.label FROM events e LEFT JOIN entries n ON n.event_id = e.id "
                           "GROUP BY e.id HAVING COUNT(n.id) != 2");
    while (half.executeStep()) ADD_FAILURE() << "half an event: " << half.getColumn(0).getString();
  }
  // At least one acknowledged event over all trials is needed, or the loss checks prove nothing.
  EXPECT_GT(acknowledged.size(), 0u);
}

}  // namespace
}  // namespace korvant::testing
