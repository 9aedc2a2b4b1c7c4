#include "store/projection.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "platform/strings.h"
#include "store/event_log.h"

namespace korvant::store {

namespace {

// Running totals of one (account, currency) while netting an event.
struct Balance {
  std::int64_t Debit = 0;
  std::int64_t Credit = 0;
};

// Amounts wrap around on overflow instead of being undefined; totals that
// large are not bookkeeping anyway.
std::int64_t wrapAdd(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
std::int64_t wrapSub(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}

std::string q(const EventID& id) {
  return GoQuote(id.str());
}

// Writes projected events. Statements are prepared once and reused, so the
// rebuild runs them in its loop without re-parsing SQL.
class Projector {
public:
  explicit Projector(SQLite::Database& tx) : tx_(tx) {}

  // Projects one event from its records (oldest first), replacing its row
  // and lines.
  Status Project(const EventID& id, const std::vector<EventConstructure>& records) {
    const EventConstructure& newest = records.back();
    if (newest.Status.str() == kStatusDeleted) {
      try {
        exec(delete_entries_, "DELETE FROM entries WHERE event_id = ?", id.str());
      } catch (const std::exception& e) {
        return Error::Wrap("failed to delete entries for deleted event " + q(id), SqlError(e));
      }
      try {
        exec(delete_event_, "DELETE FROM events WHERE id = ?", id.str());
      } catch (const std::exception& e) {
        return Error::Wrap("failed to delete event " + q(id), SqlError(e));
      }
      return Status::Ok();
    }

    // Keyed by (account, currency); the map's order makes the line order
    // stable from one projection to the next.
    std::map<std::pair<std::string, std::string>, Balance> totals;
    for (const auto& record : records) {
      if (record.Status.str() == kStatusDeleted)
        continue;
      for (const auto& line : record.Entries) {
        if (line.AccountID.empty() || line.Currency.empty()) {
          return Error("construct " + GoQuote(record.ID.str()) +
                       " has entry with empty account/currency");
        }
        Balance& b = totals[{line.AccountID.str(), line.Currency.str()}];
        b.Debit = wrapAdd(b.Debit, line.Debit);
        b.Credit = wrapAdd(b.Credit, line.Credit);
      }
    }

    try {
      auto& upsert = prepare(upsert_event_,
                             "INSERT INTO events (id, label, date, synthetic) VALUES (?, ?, ?, ?) "
                             "ON CONFLICT(id) DO UPDATE SET label = excluded.label, "
                             "date = excluded.date, synthetic = excluded.synthetic");
      upsert.bind(1, id.str());
      upsert.bind(2, newest.Label);
      upsert.bind(3, FormatRFC3339(newest.Date));
      upsert.bind(4, newest.SourceInfo == kSourceSystem ? 1 : 0);
      upsert.exec();
      upsert.reset();
    } catch (const std::exception& e) {
      return Error::Wrap("failed to upsert event " + q(id), SqlError(e));
    }

    try {
      exec(delete_entries_, "DELETE FROM entries WHERE event_id = ?", id.str());
    } catch (const std::exception& e) {
      return Error::Wrap("failed to clear old entries for event " + q(id), SqlError(e));
    }

    for (const auto& [key, b] : totals) {
      std::int64_t debit = 0;
      std::int64_t credit = 0;
      if (b.Credit < b.Debit) {
        debit = wrapSub(b.Debit, b.Credit);
      } else {
        credit = wrapSub(b.Credit, b.Debit);
      }
      if (debit == 0 && credit == 0)
        continue;
      const EntryID entry_id = CreateEntryID();
      try {
        auto& insert =
            prepare(insert_entry_, "INSERT INTO entries (id, event_id, account_id, debit, credit, "
                                   "currency) VALUES (?, ?, ?, ?, ?, ?)");
        insert.bind(1, entry_id.str());
        insert.bind(2, id.str());
        insert.bind(3, key.first);
        insert.bind(4, debit);
        insert.bind(5, credit);
        insert.bind(6, key.second);
        insert.exec();
        insert.reset();
      } catch (const std::exception& e) {
        resetQuietly(insert_entry_);
        return Error::Wrap("failed to insert entry " + GoQuote(entry_id.str()) + " for event " +
                               q(id),
                           SqlError(e));
      }
    }
    return Status::Ok();
  }

private:
  SQLite::Statement& prepare(std::optional<SQLite::Statement>& slot, const char* sql) {
    if (!slot)
      slot.emplace(tx_, sql);
    return *slot;
  }
  void exec(std::optional<SQLite::Statement>& slot, const char* sql, const std::string& arg) {
    auto& stmt = prepare(slot, sql);
    stmt.bind(1, arg);
    try {
      stmt.exec();
    } catch (...) {
      resetQuietly(slot);
      throw;
    }
    stmt.reset();
  }
  static void resetQuietly(std::optional<SQLite::Statement>& slot) {
    try {
      if (slot)
        slot->reset();
    } catch (...) { // the statement's own error was already reported
    }
  }

  SQLite::Database& tx_;
  std::optional<SQLite::Statement> upsert_event_;
  std::optional<SQLite::Statement> delete_entries_;
  std::optional<SQLite::Statement> delete_event_;
  std::optional<SQLite::Statement> insert_entry_;
};

} // namespace

Status ReloadEvent(SQLite::Database& tx, const EventID& id) {
  auto records = RetrieveEventConstructsByID(tx, id);
  if (!records.ok())
    return Error::Wrap("failed to retrieve event constructs", records.error());
  if (records->empty())
    return Error("no event constructs found for event " + q(id));
  Projector projector(tx);
  return projector.Project(id, *records);
}

Result<std::vector<EventID>> retrieveDistinctEventIDs(SQLite::Database& tx) {
  std::optional<SQLite::Statement> stmt;
  try {
    stmt.emplace(tx, "SELECT DISTINCT event_id FROM event_logs");
  } catch (const std::exception& e) {
    return Error::Wrap("failed to query distinct event ids", SqlError(e));
  }
  std::vector<EventID> out;
  try {
    while (stmt->executeStep()) {
      auto id = ColumnText(*stmt, 0);
      if (!id.ok())
        return Error::Wrap("failed to scan event id", id.error());
      if (id->empty())
        continue;
      out.emplace_back(std::move(*id));
    }
  } catch (const std::exception& e) {
    return SqlError(e);
  }
  return out;
}

namespace {

// Connection settings for the rebuild, restored when it ends (the connection
// goes back to the pool):
//  - temp_store MEMORY keeps statement journals in memory. Once one spills to
//    a temporary file, every later statement of the transaction journals
//    through that file, a system call per page, which made the rebuild
//    several times slower. Each statement of the rebuild is small, so this
//    stays small too.
//  - A larger page cache holds more of the index pages the rebuild keeps
//    revisiting (line identifiers are random, so their index is written all
//    over); it is a fixed bound whatever the size of the log. Over a log of
//    1,000,000 events it took the rebuild from about 300 s to about 200 s.
constexpr int kRebuildCacheKiB = 64 * 1024;

class RebuildSettings {
public:
  explicit RebuildSettings(SQLite::Database& conn) : conn_(conn) {
    temp_store_ = conn_.execAndGet("PRAGMA temp_store").getInt();
    cache_size_ = conn_.execAndGet("PRAGMA cache_size").getInt();
    conn_.exec("PRAGMA temp_store = MEMORY");
    conn_.exec("PRAGMA cache_size = -" + std::to_string(kRebuildCacheKiB));
  }
  ~RebuildSettings() {
    try {
      conn_.exec("PRAGMA temp_store = " + std::to_string(temp_store_));
      conn_.exec("PRAGMA cache_size = " + std::to_string(cache_size_));
    } catch (...) { // a connection that keeps the larger settings still works
    }
  }
  RebuildSettings(const RebuildSettings&) = delete;
  RebuildSettings& operator=(const RebuildSettings&) = delete;

private:
  SQLite::Database& conn_;
  int temp_store_ = 0;
  int cache_size_ = 0;
};

} // namespace

Status ReloadALLEvent(Db& db) {
  auto conn = db.Acquire();
  SQLite::Database& tx = conn.get();
  std::optional<RebuildSettings> settings;
  std::optional<WriteTransaction> transaction;
  try {
    settings.emplace(tx);
    transaction.emplace(tx);
  } catch (const std::exception& e) {
    return Error::Wrap("failed to begin transaction", SqlError(e));
  }
  // Lines are cleared event by event as the stream reaches them (below), so
  // no single statement has to journal the whole table; lines of events that
  // are not projected at all are removed at the end.
  try {
    tx.exec("DELETE FROM events");
  } catch (const std::exception& e) {
    return Error::Wrap("failed to clear events table", SqlError(e));
  }

  // One ordered pass over the whole log instead of one query per event: the
  // records of each event arrive together, oldest first, and are projected
  // as soon as the next event begins.
  Projector projector(tx);
  std::vector<EventConstructure> group;
  std::string current;
  auto failed = [&](const Error& cause) {
    return Error::Wrap("failed to reload event " + GoQuote(current), cause);
  };
  auto flush = [&]() -> Status {
    if (group.empty())
      return Status::Ok();
    Status st = projector.Project(EventID(current), group);
    group.clear();
    if (!st.ok())
      return failed(st.error());
    return Status::Ok();
  };

  std::optional<SQLite::Statement> stream;
  try {
    stream.emplace(tx, std::string("SELECT ") + std::string(kConstructColumns) +
                           " FROM event_logs ORDER BY event_id, created_at, rowid");
  } catch (const std::exception& e) {
    return Error::Wrap("failed to retrieve event constructs",
                       Error::Wrap("failed to query event constructs", SqlError(e)));
  }
  try {
    while (stream->executeStep()) {
      const SQLite::Column event_column = stream->getColumn(1);
      const char* event_id = event_column.getText("");
      if (*event_id == '\0')
        continue; // records without an event are not projected
      if (current != event_id) {
        Status st = flush();
        if (!st.ok())
          return st;
        current = event_id;
      }
      auto record = ScanEventConstruct(*stream);
      if (!record.ok())
        return failed(Error::Wrap("failed to retrieve event constructs", record.error()));
      // Attachment bytes are not part of the projection; drop them early.
      record->Attachments.clear();
      group.push_back(std::move(*record));
    }
  } catch (const std::exception& e) {
    return failed(Error::Wrap("failed to retrieve event constructs", SqlError(e)));
  }
  Status st = flush();
  if (!st.ok())
    return st;
  stream.reset();
  try {
    tx.exec("DELETE FROM entries WHERE event_id NOT IN (SELECT id FROM events)");
  } catch (const std::exception& e) {
    return Error::Wrap("failed to clear entries table", SqlError(e));
  }

  try {
    transaction->Commit();
  } catch (const std::exception& e) {
    return Error::Wrap("failed to commit reload transaction", SqlError(e));
  }
  return Status::Ok();
}

} // namespace korvant::store
