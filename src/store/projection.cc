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

// Rows per multi-row statement in the rebuild. Every statement that fires the
// sums trigger journals each page it touches once, so writing a few hundred
// rows per statement instead of one saves most of that copying. The values
// stay far below SQLite's limit of 32766 bound parameters.
constexpr int kEventsPerStatement = 100; // 4 values each
constexpr int kLinesPerStatement = 200;  // 6 values each
// Rows removed per statement when the rebuild clears the lines: big enough to
// amortise the statement, small enough to keep its journal small.
constexpr int kClearRowsPerStatement = 2000;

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

struct NettedLine {
  std::string account;
  std::string currency;
  std::int64_t debit = 0;
  std::int64_t credit = 0;
};

// What one event projects to, computed from its records alone.
struct Netted {
  bool deleted = false; // the newest record is a deletion marker
  std::string label;
  std::string date; // RFC 3339 text of the newest record's date
  bool synthetic = false;
  std::vector<NettedLine> lines;
};

Result<Netted> netEvent(const std::vector<EventConstructure>& records) {
  const EventConstructure& newest = records.back();
  Netted out;
  if (newest.Status.str() == kStatusDeleted) {
    out.deleted = true;
    return out;
  }
  out.label = newest.Label;
  out.date = FormatRFC3339(newest.Date);
  out.synthetic = newest.SourceInfo == kSourceSystem;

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
  for (auto& [key, b] : totals) {
    NettedLine line{key.first, key.second, 0, 0};
    if (b.Credit < b.Debit) {
      line.debit = wrapSub(b.Debit, b.Credit);
    } else {
      line.credit = wrapSub(b.Credit, b.Debit);
    }
    if (line.debit == 0 && line.credit == 0)
      continue;
    out.lines.push_back(std::move(line));
  }
  return out;
}

constexpr const char* kUpsertEventSql =
    "INSERT INTO events (id, label, date, synthetic) VALUES (?, ?, ?, ?) "
    "ON CONFLICT(id) DO UPDATE SET label = excluded.label, date = excluded.date, "
    "synthetic = excluded.synthetic";
constexpr const char* kInsertEntrySql =
    "INSERT INTO entries (id, event_id, account_id, debit, credit, currency) "
    "VALUES (?, ?, ?, ?, ?, ?)";

// Runs a statement once and leaves it ready for the next run, also when it
// fails.
void runOnce(SQLite::Statement& stmt) {
  try {
    stmt.exec();
  } catch (...) {
    try {
      stmt.reset();
    } catch (...) { // the statement's own error is the one reported
    }
    throw;
  }
  stmt.reset();
}

struct EventRow {
  EventID id;
  std::string label;
  std::string date;
  bool synthetic = false;
};

struct LineRow {
  EntryID id;
  EventID event;
  std::string account;
  std::string currency;
  std::int64_t debit = 0;
  std::int64_t credit = 0;
};

void bindEvent(SQLite::Statement& stmt, int base, const EventRow& row) {
  stmt.bind(base + 1, row.id.str());
  stmt.bind(base + 2, row.label);
  stmt.bind(base + 3, row.date);
  stmt.bind(base + 4, row.synthetic ? 1 : 0);
}

void bindLine(SQLite::Statement& stmt, int base, const LineRow& row) {
  stmt.bind(base + 1, row.id.str());
  stmt.bind(base + 2, row.event.str());
  stmt.bind(base + 3, row.account);
  stmt.bind(base + 4, row.debit);
  stmt.bind(base + 5, row.credit);
  stmt.bind(base + 6, row.currency);
}

Status upsertEvent(SQLite::Statement& stmt, const EventRow& row) {
  try {
    bindEvent(stmt, 0, row);
    runOnce(stmt);
  } catch (const std::exception& e) {
    return Error::Wrap("failed to upsert event " + q(row.id), SqlError(e));
  }
  return Status::Ok();
}

Status insertLine(SQLite::Statement& stmt, const LineRow& row) {
  try {
    bindLine(stmt, 0, row);
    runOnce(stmt);
  } catch (const std::exception& e) {
    return Error::Wrap("failed to insert entry " + GoQuote(row.id.str()) + " for event " +
                           q(row.event),
                       SqlError(e));
  }
  return Status::Ok();
}

std::vector<LineRow> linesOf(const EventID& id, const Netted& netted) {
  std::vector<LineRow> out;
  out.reserve(netted.lines.size());
  for (const auto& line : netted.lines) {
    out.push_back({CreateEntryID(), id, line.account, line.currency, line.debit, line.credit});
  }
  return out;
}

// Re-projects one event inside an append: replaces its row and lines.
Status projectOne(SQLite::Database& tx, const EventID& id,
                  const std::vector<EventConstructure>& records) {
  auto netted = netEvent(records);
  if (!netted.ok())
    return netted.error();

  auto deleteWhere = [&](const char* sql) {
    SQLite::Statement stmt(tx, sql);
    stmt.bind(1, id.str());
    stmt.exec();
  };
  if (netted->deleted) {
    try {
      deleteWhere("DELETE FROM entries WHERE event_id = ?");
    } catch (const std::exception& e) {
      return Error::Wrap("failed to delete entries for deleted event " + q(id), SqlError(e));
    }
    try {
      deleteWhere("DELETE FROM events WHERE id = ?");
    } catch (const std::exception& e) {
      return Error::Wrap("failed to delete event " + q(id), SqlError(e));
    }
    return Status::Ok();
  }

  try {
    SQLite::Statement upsert(tx, kUpsertEventSql);
    Status st = upsertEvent(upsert, {id, netted->label, netted->date, netted->synthetic});
    if (!st.ok())
      return st;
  } catch (const std::exception& e) {
    return Error::Wrap("failed to upsert event " + q(id), SqlError(e));
  }
  try {
    deleteWhere("DELETE FROM entries WHERE event_id = ?");
  } catch (const std::exception& e) {
    return Error::Wrap("failed to clear old entries for event " + q(id), SqlError(e));
  }
  const std::vector<LineRow> lines = linesOf(id, *netted);
  if (lines.empty())
    return Status::Ok();
  try {
    SQLite::Statement insert(tx, kInsertEntrySql);
    for (const auto& line : lines) {
      Status st = insertLine(insert, line);
      if (!st.ok())
        return st;
    }
  } catch (const std::exception& e) {
    return Error::Wrap("failed to insert entry " + GoQuote(lines.front().id.str()) + " for event " +
                           q(id),
                       SqlError(e));
  }
  return Status::Ok();
}

// "INSERT ... VALUES (?, ?), (?, ?), ..." with rows groups of values.
std::string multiRow(const std::string& head, int values_per_row, int rows,
                     const std::string& tail = "") {
  std::string group = "(";
  for (int v = 0; v < values_per_row; ++v)
    group += v == 0 ? "?" : ", ?";
  group += ")";
  std::string sql = head + " VALUES ";
  for (int r = 0; r < rows; ++r) {
    if (r > 0)
      sql += ", ";
    sql += group;
  }
  return sql + tail;
}

// Writes the rebuilt projection: event rows and lines are queued and written
// a full multi-row statement at a time. A multi-row statement that fails is
// undone by SQLite as a whole, and its rows are then written one by one, so
// the error names the row that fails, as writing row by row would.
class RebuildWriter {
public:
  explicit RebuildWriter(SQLite::Database& tx) : tx_(tx) {}

  Status Add(const EventID& id, const Netted& netted) {
    if (netted.deleted)
      return Status::Ok(); // the working tables were cleared; nothing to write
    events_.push_back({id, netted.label, netted.date, netted.synthetic});
    for (auto& line : linesOf(id, netted))
      lines_.push_back(std::move(line));
    if (events_.size() >= kEventsPerStatement) {
      Status st = writeEvents(/*all=*/false);
      if (!st.ok())
        return st;
    }
    if (lines_.size() >= kLinesPerStatement)
      return writeLines(/*all=*/false);
    return Status::Ok();
  }

  Status Finish() {
    Status st = writeEvents(/*all=*/true);
    if (!st.ok())
      return st;
    return writeLines(/*all=*/true);
  }

private:
  SQLite::Statement& prepare(std::optional<SQLite::Statement>& slot, const std::string& sql) {
    if (!slot)
      slot.emplace(tx_, sql);
    return *slot;
  }

  // Writes full batches of queued rows, and with all also the rest one by one.
  // Errors name the event of the row that failed.
  template <class Row, class BindRow, class WriteOne, class EventOf>
  Status drain(std::vector<Row>& rows, int per_statement, int values_per_row, bool all,
               std::optional<SQLite::Statement>& batch_slot, const std::string& batch_sql,
               std::optional<SQLite::Statement>& one_slot, const char* one_sql, BindRow bind_row,
               WriteOne write_one, EventOf event_of) {
    std::size_t done = 0;
    auto failedAt = [&](std::size_t i, const Error& cause) {
      return Error::Wrap("failed to reload event " + q(event_of(rows[i])), cause);
    };
    auto writeSingly = [&](std::size_t from, std::size_t to) -> Status {
      for (std::size_t i = from; i < to; ++i) {
        try {
          prepare(one_slot, one_sql);
        } catch (const std::exception& e) {
          return failedAt(i, SqlError(e));
        }
        Status st = write_one(*one_slot, rows[i]);
        if (!st.ok())
          return failedAt(i, st.error());
      }
      return Status::Ok();
    };
    const std::size_t n = static_cast<std::size_t>(per_statement);
    while (rows.size() - done >= n) {
      bool batch_failed = false;
      try {
        auto& batch = prepare(batch_slot, batch_sql);
        for (std::size_t i = 0; i < n; ++i)
          bind_row(batch, static_cast<int>(i) * values_per_row, rows[done + i]);
        runOnce(batch);
      } catch (const std::exception&) {
        batch_failed = true; // SQLite undid the statement; find the row below
      }
      if (batch_failed) {
        Status st = writeSingly(done, done + n);
        if (!st.ok())
          return st;
      }
      done += n;
    }
    if (all) {
      Status st = writeSingly(done, rows.size());
      if (!st.ok())
        return st;
      done = rows.size();
    }
    rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(done));
    return Status::Ok();
  }

  Status writeEvents(bool all) {
    static const std::string batch_sql =
        multiRow("INSERT INTO events (id, label, date, synthetic)", 4, kEventsPerStatement,
                 " ON CONFLICT(id) DO UPDATE SET label = excluded.label, date = excluded.date, "
                 "synthetic = excluded.synthetic");
    return drain(events_, kEventsPerStatement, 4, all, events_batch_, batch_sql, event_one_,
                 kUpsertEventSql, bindEvent, upsertEvent,
                 [](const EventRow& row) -> const EventID& { return row.id; });
  }

  Status writeLines(bool all) {
    static const std::string batch_sql =
        multiRow("INSERT INTO entries (id, event_id, account_id, debit, credit, currency)", 6,
                 kLinesPerStatement);
    return drain(lines_, kLinesPerStatement, 6, all, lines_batch_, batch_sql, line_one_,
                 kInsertEntrySql, bindLine, insertLine,
                 [](const LineRow& row) -> const EventID& { return row.event; });
  }

  SQLite::Database& tx_;
  std::vector<EventRow> events_;
  std::vector<LineRow> lines_;
  std::optional<SQLite::Statement> events_batch_;
  std::optional<SQLite::Statement> event_one_;
  std::optional<SQLite::Statement> lines_batch_;
  std::optional<SQLite::Statement> line_one_;
};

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

// Empties the lines a bounded number of rows per statement: one statement
// over the whole table would keep a journal of every page it touches (the
// sums trigger fires per row, so the table cannot simply be truncated).
void clearEntries(SQLite::Database& tx) {
  SQLite::Statement del(tx, "DELETE FROM entries WHERE rowid IN "
                            "(SELECT rowid FROM entries ORDER BY rowid LIMIT ?)");
  del.bind(1, kClearRowsPerStatement);
  for (;;) {
    int removed = del.exec();
    del.reset();
    if (removed == 0)
      break;
  }
}

} // namespace

Status ReloadEvent(SQLite::Database& tx, const EventID& id) {
  auto records = RetrieveEventConstructsByID(tx, id);
  if (!records.ok())
    return Error::Wrap("failed to retrieve event constructs", records.error());
  if (records->empty())
    return Error("no event constructs found for event " + q(id));
  return projectOne(tx, id, *records);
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
  try {
    clearEntries(tx);
  } catch (const std::exception& e) {
    return Error::Wrap("failed to clear entries table", SqlError(e));
  }
  try {
    tx.exec("DELETE FROM events");
  } catch (const std::exception& e) {
    return Error::Wrap("failed to clear events table", SqlError(e));
  }

  // One ordered pass over the whole log instead of one query per event: the
  // records of each event arrive together, oldest first, and are projected
  // as soon as the next event begins.
  RebuildWriter writer(tx);
  std::vector<EventConstructure> group;
  std::string current;
  auto failed = [&](const Error& cause) {
    return Error::Wrap("failed to reload event " + GoQuote(current), cause);
  };
  auto flush = [&]() -> Status {
    if (group.empty())
      return Status::Ok();
    auto netted = netEvent(group);
    group.clear();
    if (!netted.ok())
      return failed(netted.error());
    return writer.Add(EventID(current), *netted);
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
  st = writer.Finish();
  if (!st.ok())
    return st;

  try {
    transaction->Commit();
  } catch (const std::exception& e) {
    return Error::Wrap("failed to commit reload transaction", SqlError(e));
  }
  return Status::Ok();
}

} // namespace korvant::store
