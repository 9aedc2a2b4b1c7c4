/*
 * Builds a benchmark ledger in a store database. OpenLedger opens a database and creates its
 * schema. MakeAccount inserts one named account. BuildLedger creates twelve accounts in each of
 * ten sections, then appends balanced three-line events through the event log in batched write
 * transactions. Every choice BuildLedger makes comes from a fixed-seed generator, so two runs with
 * the same event count pick the same accounts, amounts and dates. Every failure prints a message
 * and exits the process with status 1.
 */
#include "ledger.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/timefmt.h"
#include "store/accounts.h"
#include "store/event_log.h"
#include "store/schema.h"

namespace korvant::bench {

namespace fs = std::filesystem;

namespace {

constexpr int kBuildBatch = 10'000;  // events per transaction while building the ledger

// Every failure in this file ends here, so callers never receive an error value and need no error
// handling of their own.
[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "bench ledger: %s\n", what.c_str());
  std::exit(1);
}
void Check(const Status& st, const char* what) {
  if (!st.ok()) Die(std::string(what) + ": " + st.error().message());
}

}  // namespace

std::unique_ptr<store::Db> OpenLedger(const fs::path& path) {
  auto db = store::Db::Open(path.string());
  if (!db.ok()) Die("open " + path.string() + ": " + db.error().message());
  Check(store::CreateSchema(**db), "create schema");
  return std::move(*db);
}

store::AccountID MakeAccount(store::Db& db, const char* section, int n) {
  // The key is built from the section name followed by the index, so section "Tax" with n 3 gives
  // "Tax3", while the display name below is "Tax 3".
  auto id = store::CreateAccountID(store::SectionName(section), {std::string(section) + std::to_string(n)});
  if (!id.ok()) Die(id.error().message());
  Check(store::InsertAccount(db, {*id, store::SectionName(section),
                                  std::string(section) + " " + std::to_string(n), "bench"}),
        "insert account");
  return *id;
}

// N events of three lines: income or cost against a bank account, with VAT.
void BuildLedger(store::Db& db, int events) {
  const char* sections[] = {"Revenue", "OtherRevenue", "StaffExpenses", "OtherExternalExpenses",
                            "FinancialExpenses", "FixedMaterialAssets", "Receivables",
                            "ShorttermDebt", "Tax", "LiquiedAssets"};
  std::vector<std::vector<store::AccountID>> accounts;
  for (const char* s : sections) {
    accounts.emplace_back();
    for (int i = 0; i < 12; ++i) accounts.back().push_back(MakeAccount(db, s, i));
  }
  // The last section, LiquiedAssets, supplies the bank side of every event. The kind drawn below
  // stays in 0..8, so it never picks index 9 as the main account.
  const auto& banks = accounts.back();
  Clock clock = SystemClock();
  auto conn = db.Acquire();
  unsigned seed = 12345;
  // Linear congruential step with a fixed starting seed. The comma operator first updates seed,
  // then yields bits 8 to 31, a value below 2^24, so every run draws the same sequence.
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xffffff; };
  for (int done = 0; done < events;) {
    store::WriteTransaction tx(*conn);
    for (int i = 0; i < kBuildBatch && done < events; ++i, ++done) {
      const int kind = static_cast<int>(next() % 9);
      const auto& account = accounts[kind][next() % 12];
      const auto& bank = banks[next() % 12];
      // Index 7 in sections is ShorttermDebt, which carries the VAT line of every event.
      const auto& vat = accounts[7][next() % 12];
      const std::int64_t amount = 100 + next() % 1'000'000;
      // VAT is a quarter of the net amount, e.g. amount 1000 gives moms 250 and a gross bank line
      // of 1250.
      const std::int64_t moms = amount / 4;
      // Kinds 0 and 1 are the two revenue sections; kinds 2 to 8 are booked as costs.
      const bool income = kind < 2;
      // Spreads events evenly over kYears by position. With 100,000 events, event 40,000 gives
      // 40,000 * 5 / 100,000 = 2, so kFirstYear + 2.
      const int year = kFirstYear + done * kYears / events;
      // Days stop at 28 so every month yields a valid date for ParseRFC3339.
      const int day = 1 + static_cast<int>(next() % 28), month = 1 + static_cast<int>(next() % 12);
      char date[32];
      std::snprintf(date, sizeof date, "%04d-%02d-%02dT00:00:00Z", year, month, day);
      store::EventConstructure r;
      r.ID = store::CreateEventLogID();
      r.EventID = store::CreateEventID();
      r.Label = "bench event " + std::to_string(done);
      r.Date = *ParseRFC3339(date);
      r.CreatedBy = store::UserID("user");
      r.SourceInfo = "bench";
      r.Status = store::EventStatus("posted");
      auto line = [&](const store::AccountID& a, std::int64_t debit, std::int64_t credit) {
        return store::Entry{store::CreateEntryID(), r.EventID, a, debit, credit,
                            store::Currency("DKK")};
      };
      // Both branches balance: total debits and total credits are each amount + moms. Income
      // debits the bank; a cost credits it.
      if (income) {
        r.Entries = {line(bank, amount + moms, 0), line(account, 0, amount), line(vat, 0, moms)};
      } else {
        r.Entries = {line(account, amount, 0), line(vat, moms, 0), line(bank, 0, amount + moms)};
      }
      Check(store::InsertEventTx(*conn, std::move(r), clock), "insert event");
    }
    // Commits after each kBuildBatch events; the final transaction holds whatever remains.
    tx.Commit();
  }
}

}  // namespace korvant::bench
