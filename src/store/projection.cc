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

// Indexes and triggers of the line tables that the rebuild drops while it
// writes and creates again afterwards from their own stored definitions:
// keeping them while rows arrive in random identifier order costs a scattered
// write per index and a sums upsert per line; building them once over the
// finished tables is a sort. Only these names are touched, so any other
// trigger on the tables still sees every row.
constexpr const char* kDerivedObjects[] = {
    "trg_entries_sum_insert", "trg_entries_sum_delete", "idx_entries_event",
    "idx_entries_account",    "idx_eas_account",        "idx_eas_event",
};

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

// The rebuild writes each event once into an emptied table.
constexpr const char* kInsertEventSql =
    "INSERT INTO events (id, label, date, synthetic) VALUES (?, ?, ?, ?)";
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

// Connection setting for the rebuild, restored when it ends (the connection
// goes back to the pool): a larger page cache holds more of the line
// identifier index, which is written all over (identifiers are random); it is
// a fixed bound whatever the size of the log.
constexpr int kRebuildCacheKiB = 64 * 1024;

class RebuildSettings {
public:
  explicit RebuildSettings(SQLite::Database& conn) : conn_(conn) {
    cache_size_ = conn_.execAndGet("PRAGMA cache_size").getInt();
    conn_.exec("PRAGMA cache_size = -" + std::to_string(kRebuildCacheKiB));
  }
  ~RebuildSettings() {
    try {
      conn_.exec("PRAGMA cache_size = " + std::to_string(cache_size_));
    } catch (...) { // a connection that cannot take a pragma fails its next use anyway
    }
  }
  RebuildSettings(const RebuildSettings&) = delete;
  RebuildSettings& operator=(const RebuildSettings&) = delete;

private:
  SQLite::Database& conn_;
  int cache_size_ = 0;
};

// Drops the derived indexes and triggers and returns their definitions, in
// the order they are to be created again (indexes before triggers).
std::vector<std::string> dropDerived(SQLite::Database& tx) {
  std::vector<std::string> indexes, triggers;
  SQLite::Statement find(tx, "SELECT type, sql FROM sqlite_master WHERE name = ? AND sql IS NOT NULL");
  for (const char* name : kDerivedObjects) {
    find.bind(1, name);
    if (find.executeStep()) {
      const bool trigger = find.getColumn(0).getString() == "trigger";
      (trigger ? triggers : indexes).push_back(find.getColumn(1).getString());
      find.reset();
      tx.exec(std::string(trigger ? "DROP TRIGGER " : "DROP INDEX ") + name);
    } else {
      find.reset();
    }
  }
  indexes.insert(indexes.end(), triggers.begin(), triggers.end());
  return indexes;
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
  std::vector<std::string> derived;
  try {
    derived = dropDerived(tx);
  } catch (const std::exception& e) {
    return Error::Wrap("failed to set aside the line indexes", SqlError(e));
  }
  // Without the sums triggers these empty the tables in one step each.
  try {
    tx.exec("DELETE FROM entries");
    tx.exec("DELETE FROM event_account_sums");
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
  std::optional<SQLite::Statement> insert_event;
  std::optional<SQLite::Statement> insert_line;
  try {
    insert_event.emplace(tx, kInsertEventSql);
    insert_line.emplace(tx, kInsertEntrySql);
  } catch (const std::exception& e) {
    return Error::Wrap("failed to prepare the rebuild", SqlError(e));
  }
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
    if (netted->deleted)
      return Status::Ok(); // the working tables were cleared; nothing to write
    const EventID id(current);
    Status st = upsertEvent(*insert_event, {id, netted->label, netted->date, netted->synthetic});
    for (const auto& line : linesOf(id, *netted)) {
      if (!st.ok())
        break;
      st = insertLine(*insert_line, line);
    }
    return st.ok() ? st : failed(st.error());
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
  insert_event.reset();
  insert_line.reset();

  try {
    tx.exec("INSERT INTO event_account_sums (event_id, account_id, currency, debit_sum, credit_sum) "
            "SELECT event_id, account_id, currency, SUM(debit), SUM(credit) FROM entries "
            "GROUP BY event_id, account_id, currency");
  } catch (const std::exception& e) {
    return Error::Wrap("failed to sum the entries", SqlError(e));
  }
  try {
    for (const auto& sql : derived)
      tx.exec(sql);
  } catch (const std::exception& e) {
    return Error::Wrap("failed to restore the line indexes", SqlError(e));
  }

  try {
    transaction->Commit();
  } catch (const std::exception& e) {
    return Error::Wrap("failed to commit reload transaction", SqlError(e));
  }
  return Status::Ok();
}

} // namespace korvant::store
