// A fresh ledger database per test, a clock the test sets, a fixed local
// zone, and small builders for event-log records.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "platform/timefmt.h"
#include "store/event_log.h"
#include "store/schema.h"
#include "support/temp_dir.h"

namespace korvant::store::testing {

// Sets TZ for the process while alive (POSIX zone strings need no tz data).
class ScopedTz {
public:
  explicit ScopedTz(const char* tz) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_)
      old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTz() {
    if (had_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

private:
  bool had_ = false;
  std::string old_;
};

inline ZonedTime Rfc(const std::string& text) {
  auto t = ParseTime(kRFC3339Nano, text);
  EXPECT_TRUE(t.ok()) << text;
  return t.ok() ? *t : ZonedTime{};
}

inline Entry Line(std::string account, std::int64_t debit, std::int64_t credit,
                  std::string currency = "DKK") {
  return Entry{CreateEntryID(), EventID(), AccountID(std::move(account)),
               debit,           credit,    Currency(std::move(currency))};
}

inline EventConstructure Record(const std::string& event, std::vector<Entry> lines,
                                std::string label = "label",
                                std::string date = "2024-03-31T00:00:00Z") {
  EventConstructure r;
  r.ID = CreateEventLogID();
  r.EventID = EventID(event);
  r.Label = std::move(label);
  r.Date = Rfc(date);
  r.CreatedBy = UserID("user");
  r.SourceInfo = "web form";
  r.Status = EventStatus("posted");
  r.Entries = std::move(lines);
  return r;
}

class LedgerTest : public ::testing::Test {
public:
  void SetUp() override {
    auto opened = Db::Open(dir_.str() + "/app.db");
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    db_ = std::move(*opened);
    ASSERT_TRUE(CreateSchema(*db_).ok());
  }

  // The clock every append reads; tests move it with now_.
  Clock clock() {
    return [this] { return now_; };
  }
  void SetNow(const std::string& rfc3339) { now_ = Rfc(rfc3339).ToSys(); }

  void Append(EventConstructure r) {
    Status st = InsertEvent(*db_, std::move(r), clock());
    ASSERT_TRUE(st.ok()) << st.error().message();
  }

  void Exec(const std::string& sql) {
    auto conn = db_->Acquire();
    conn->exec(sql);
  }
  std::int64_t Int(const std::string& sql) {
    auto conn = db_->Acquire();
    return conn->execAndGet(sql).getInt64();
  }
  std::string Text(const std::string& sql) {
    auto conn = db_->Acquire();
    return conn->execAndGet(sql).getString();
  }
  // Rows of a query, one line each, columns separated by '|'.
  std::string Rows(const std::string& sql) {
    auto conn = db_->Acquire();
    SQLite::Statement stmt(conn.get(), sql);
    std::string out;
    while (stmt.executeStep()) {
      for (int i = 0; i < stmt.getColumnCount(); ++i) {
        if (i > 0)
          out += '|';
        out += stmt.getColumn(i).getString();
      }
      out += '\n';
    }
    return out;
  }
  // The projected lines and sums of the whole ledger without line identifiers.
  // Sums rows that went back to zero may stay and are left out.
  std::string Projection() {
    return Rows("SELECT id, label, date, synthetic FROM events ORDER BY id") + "--\n" +
           Rows("SELECT event_id, account_id, currency, debit, credit FROM entries "
                "ORDER BY event_id, account_id, currency") +
           "--\n" +
           Rows("SELECT event_id, account_id, currency, debit_sum, credit_sum "
                "FROM event_account_sums WHERE debit_sum != 0 OR credit_sum != 0 "
                "ORDER BY event_id, account_id, currency");
  }

  ScopedTz tz_{"UTC0"};
  korvant::testing::TempDir dir_;
  std::unique_ptr<Db> db_;
  SysTime now_ = Rfc("2024-04-02T09:15:07Z").ToSys();
};

} // namespace korvant::store::testing
