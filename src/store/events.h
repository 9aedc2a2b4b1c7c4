// Reads of the projected events (the events table and their lines).
//
// The events table is written only by the projection (projection.h). Its date
// column is the RFC 3339 text of the newest record's date; rows written from
// outside may carry older forms, which the reads accept in a fixed order (see
// ParseStoredEventDate).
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>

#include <map>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/error.h"
#include "platform/timefmt.h"
#include "store/db.h"
#include "store/entries.h"
#include "store/ids.h"

namespace korvant::store {

struct Event {
  store::EventID ID;
  std::string Label;
  bool Synthetic = false; // produced by the system itself (source "system")
  ZonedTime Date;
  std::vector<Entry> Entries;                   // current netted lines
  std::vector<store::AttachmentID> Attachments; // left empty by these reads
};

// Every event with its lines, and the event identifiers by calendar year of
// their date (in the order the rows were read).
struct EventIndex {
  std::unordered_map<EventID, Event> events;
  std::map<int, std::vector<EventID>> yearmap;
};

// The date forms of the events table, first match wins: RFC 3339; the same
// with a space for the T; date and time without zone (UTC); and, when
// with_day_month_year, dd/mm/yyyy (midnight UTC). Failing all, the last
// form's error (callers name the text).
Result<ZonedTime> ParseStoredEventDate(std::string_view text, bool with_day_month_year = false);

// One event with its lines; no row gives the no-rows error unchanged.
Result<Event> RetrieveEventByID(Db& db, const EventID& id);
// Every event with its lines, read with one query for the events and one for
// all lines; invalid lines are dropped, logged and deleted.
Result<EventIndex> RetrieveEvents(Db& db);
// The events whose calendar day lies in year, without lines; RFC 3339 dates only.
Result<std::unordered_map<EventID, Event>> RetrieveEventsByYear(Db& db, int year);
// Every event identifier in ascending order of the date text.
Result<std::vector<EventID>> GetAllEventIDs(Db& db);
// The earliest event date. An empty ledger gives the no-rows error unchanged;
// the caller decides what "now" is.
Result<ZonedTime> RetrieveFirstEvent(Db& db);

// The row of one event (no lines) read on a connection inside a transaction;
// no row gives the no-rows error unchanged.
Result<Event> retrieveEventRowTx(SQLite::Database& tx, const EventID& id);

} // namespace korvant::store
