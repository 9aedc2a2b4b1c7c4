/*
 * Reads the events working table into Event values, parsing the stored date text against a list of
 * accepted layouts, and attaches entry lines either per event or in one pass over the entries
 * table. RetrieveEvents builds an index keyed by event id with ids grouped by year; it skips rows
 * with an empty id, fails on a duplicate id, and deletes entry rows that fail validateEntry. Each
 * reader takes a connection from db.Acquire and turns SQLite exceptions into errors through
 * SqlError.
 */
#include "store/events.h"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "platform/log.h"
#include "platform/strings.h"

namespace korvant::store {

namespace {

// id, synthetic, label, date of the events table into an Event (no lines);
// the date is parsed by the caller.
struct EventRow {
  Event event;
  // The raw date text is kept so each caller can pick its own parser and quote the text in its
  // error.
  std::string date;
};

// Columns are passed by index because callers select them in different orders. Nothing is assigned
// until all four reads succeed, and the first failing read's error is returned.
Result<EventRow> scanEventRow(SQLite::Statement& stmt, int id_col, int synthetic_col, int label_col,
                              int date_col) {
  EventRow row;
  auto id = ColumnText(stmt, id_col);
  if (!id.ok())
    return id.error();
  auto synthetic = ColumnInt64(stmt, synthetic_col);
  if (!synthetic.ok())
    return synthetic.error();
  auto label = ColumnText(stmt, label_col);
  if (!label.ok())
    return label.error();
  auto date = ColumnText(stmt, date_col);
  if (!date.ok())
    return date.error();
  row.event.ID = EventID(std::move(*id));
  // Only exactly 1 counts as synthetic; 0, 2 or -1 all read as false.
  row.event.Synthetic = *synthetic == 1;
  row.event.Label = std::move(*label);
  row.date = std::move(*date);
  return row;
}

Error dateError(const std::string& text, const Error& cause) {
  return Error::Wrap("failed to parse date " + GoQuote(text), cause);
}

} // namespace

// Tries the layouts in array order and returns the first parse that succeeds; if none does, the
// error from the last layout tried is returned.
Result<ZonedTime> ParseStoredEventDate(std::string_view text, bool with_day_month_year) {
  static constexpr std::string_view kForms[] = {kRFC3339, kRFC3339Space, kDateTimeNoZone,
                                                kDayMonthYear};
  // A count of 3 leaves out kDayMonthYear, the last element, so that layout is tried only when
  // asked for.
  const std::size_t count = with_day_month_year ? 4 : 3;
  // Since count is at least 3, the loop always runs and sets last before the final return.
  Error last;
  for (std::size_t i = 0; i < count; ++i) {
    auto t = ParseTime(kForms[i], text);
    if (t.ok())
      return t;
    last = t.error();
  }
  return last;
}

Result<Event> retrieveEventRowTx(SQLite::Database& tx, const EventID& id) {
  try {
    SQLite::Statement stmt(tx, "SELECT id, label, synthetic, date FROM events WHERE id = ?");
    stmt.bind(1, id.str());
    // A missing row yields NoRows, so callers can tell an unknown id apart from a failed query.
    if (!stmt.executeStep())
      return NoRows();
    // This query selects label before synthetic, hence the indices 2 and 1.
    auto row = scanEventRow(stmt, 0, 2, 1, 3);
    if (!row.ok())
      return row.error();
    auto date = ParseStoredEventDate(row->date);
    if (!date.ok())
      return dateError(row->date, date.error());
    row->event.Date = *date;
    return std::move(row->event);
  } catch (const std::exception& e) {
    return SqlError(e);
  }
}

Result<Event> RetrieveEventByID(Db& db, const EventID& id) {
  // The connection lives only inside the lambda, so it is released before RetrieveEntriesByEvent
  // is handed the Db. The row and its lines are therefore read outside one shared transaction.
  Result<Event> event = [&] {
    auto conn = db.Acquire();
    return retrieveEventRowTx(conn.get(), id);
  }();
  if (!event.ok())
    return event;
  auto entries = RetrieveEntriesByEvent(db, id);
  if (!entries.ok()) {
    return Error::WithCause("failed to retrieve entries of event", entries.error());
  }
  event->Entries = std::move(*entries);
  return event;
}

Result<EventIndex> RetrieveEvents(Db& db) {
  auto conn = db.Acquire();
  EventIndex index;
  try {
    SQLite::Statement stmt(conn.get(), "SELECT id, synthetic, label, date FROM events");
    while (stmt.executeStep()) {
      auto row = scanEventRow(stmt, 0, 1, 2, 3);
      if (!row.ok())
        return row.error();
      Event& ev = row->event;
      // An empty id is logged and left out rather than treated as an error.
      if (ev.ID.empty()) {
        LOG_INFO("skipping event row with empty id (label={} date={})", GoQuote(ev.Label),
                 GoQuote(row->date));
        continue;
      }
      // A repeated id stops the whole read instead of overwriting the earlier event.
      if (index.events.count(ev.ID) != 0) {
        return Error("duplicate event id " + GoQuote(ev.ID.str()) + " returned by query");
      }
      auto date = ParseStoredEventDate(row->date);
      if (!date.ok()) {
        return Error::Wrap("failed to parse date " + GoQuote(row->date) + " for event " +
                               GoQuote(ev.ID.str()),
                           date.error());
      }
      ev.Date = *date;
      // Ids are grouped by the year of the parsed date in its own zone, in query order.
      index.yearmap[ev.Date.Year()].push_back(ev.ID);
      // The key is copied so that it does not depend on ev, which is moved in the same call.
      EventID key = ev.ID;
      index.events.emplace(std::move(key), std::move(ev));
    }
  } catch (const std::exception& e) {
    return SqlError(e);
  }

  // All lines in one pass instead of one query per event. Lines of events
  // that are not in the table are neither returned nor repaired, as a read
  // per listed event would leave them.
  auto entriesFailure = [](const EventID& ev, const Error& cause) {
    return Error::Wrap("failed to retrieve entries for event " + GoQuote(ev.str()), cause);
  };
  std::vector<std::pair<EntryID, EventID>> invalid;
  // Holding the statement in an optional lets it be built in its own try with its own error, and
  // be finalized at the reset below before the DELETEs run on the same connection.
  std::optional<SQLite::Statement> stmt;
  try {
    stmt.emplace(conn.get(),
                 "SELECT id, event_id, account_id, debit, credit, currency FROM entries");
  } catch (const std::exception& e) {
    // The error names the first event the index iterates, or an empty id when there are none.
    EventID first = index.events.empty() ? EventID() : index.events.begin()->first;
    return entriesFailure(first, Error::Wrap("failed to query entries", SqlError(e)));
  }
  try {
    while (stmt->executeStep()) {
      auto event_id = ColumnText(*stmt, 1);
      if (!event_id.ok()) {
        return entriesFailure(EventID(), Error::Wrap("failed to scan entry row", event_id.error()));
      }
      // Lines whose event is not in the index are skipped, and this includes events left out for
      // an empty id.
      auto it = index.events.find(EventID(*event_id));
      if (it == index.events.end())
        continue;
      Entry e;
      e.EventID = it->first;
      Status scanned = [&]() -> Status {
        auto id = ColumnText(*stmt, 0);
        if (!id.ok())
          return id.error();
        auto account = ColumnText(*stmt, 2);
        if (!account.ok())
          return account.error();
        auto debit = ColumnInt64(*stmt, 3);
        if (!debit.ok())
          return debit.error();
        auto credit = ColumnInt64(*stmt, 4);
        if (!credit.ok())
          return credit.error();
        auto currency = ColumnText(*stmt, 5);
        if (!currency.ok())
          return currency.error();
        e.ID = EntryID(std::move(*id));
        e.AccountID = AccountID(std::move(*account));
        e.Debit = *debit;
        e.Credit = *credit;
        e.Currency = Currency(std::move(*currency));
        return Status::Ok();
      }();
      if (!scanned.ok()) {
        return entriesFailure(it->first, Error::Wrap("failed to scan entry row", scanned.error()));
      }
      // An invalid line is logged, dropped from the result and queued for deletion. A line with an
      // empty id is dropped but not queued.
      Status valid = validateEntry(e);
      if (!valid.ok()) {
        LOG_INFO("dropping invalid entry {} (event {}): {}", GoQuote(e.ID.str()),
                 GoQuote(it->first.str()), valid.error().message());
        if (!e.ID.empty())
          invalid.emplace_back(e.ID, it->first);
        continue;
      }
      it->second.Entries.push_back(std::move(e));
    }
  } catch (const std::exception& e) {
    return entriesFailure(EventID(), SqlError(e));
  }
  stmt.reset();

  // Invalid rows are rare; each is removed on its own, outside a transaction.
  for (const auto& [entry_id, event_id] : invalid) {
    try {
      SQLite::Statement del(conn.get(), "DELETE FROM entries WHERE id = ?");
      del.bind(1, entry_id.str());
      del.exec();
    } catch (const std::exception& e) {
      return entriesFailure(
          event_id,
          Error::Wrap("failed to delete invalid entry " + GoQuote(entry_id.str()), SqlError(e)));
    }
  }
  return index;
}

// Compares the first ten characters as text, so only dates stored with a leading ISO day match;
// for example, year 7 binds "0007-01-01" and "0007-12-31". Unlike RetrieveEvents, only strict RFC
// 3339 parses, empty ids are kept, a repeated id overwrites, and no lines are loaded.
Result<std::unordered_map<EventID, Event>> RetrieveEventsByYear(Db& db, int year) {
  auto conn = db.Acquire();
  std::unordered_map<EventID, Event> out;
  try {
    SQLite::Statement stmt(conn.get(), "SELECT id, synthetic, label, date FROM events "
                                       "WHERE substr(date, 1, 10) BETWEEN ? AND ?");
    stmt.bind(1, fmt::format("{:04d}-01-01", year));
    stmt.bind(2, fmt::format("{:04d}-12-31", year));
    while (stmt.executeStep()) {
      auto row = scanEventRow(stmt, 0, 1, 2, 3);
      if (!row.ok())
        return row.error();
      auto date = ParseRFC3339(row->date);
      if (!date.ok())
        return dateError(row->date, date.error());
      row->event.Date = *date;
      EventID key = row->event.ID;
      out.insert_or_assign(std::move(key), std::move(row->event));
    }
  } catch (const std::exception& e) {
    return SqlError(e);
  }
  return out;
}

Result<std::vector<EventID>> GetAllEventIDs(Db& db) {
  auto conn = db.Acquire();
  std::vector<EventID> out;
  try {
    // Sorting is on the stored text, so dates with different offsets or layouts sort by text, not
    // by instant.
    SQLite::Statement stmt(conn.get(), "SELECT id FROM events ORDER BY date ASC");
    while (stmt.executeStep()) {
      auto id = ColumnText(stmt, 0);
      if (!id.ok())
        return id.error();
      out.emplace_back(std::move(*id));
    }
  } catch (const std::exception& e) {
    return SqlError(e);
  }
  return out;
}

Result<ZonedTime> RetrieveFirstEvent(Db& db) {
  auto conn = db.Acquire();
  std::string text;
  try {
    SQLite::Statement stmt(conn.get(), "SELECT date FROM events ORDER BY date ASC LIMIT 1");
    // An empty table yields NoRows.
    if (!stmt.executeStep())
      return NoRows();
    auto date = ColumnText(stmt, 0);
    if (!date.ok())
      return Error::Wrap("failed to scan first event", date.error());
    text = std::move(*date);
  } catch (const std::exception& e) {
    return Error::Wrap("failed to scan first event", SqlError(e));
  }
  // Only this reader also accepts the day-month-year layout.
  auto date = ParseStoredEventDate(text, /*with_day_month_year=*/true);
  if (!date.ok())
    return dateError(text, date.error());
  return date;
}

} // namespace korvant::store
