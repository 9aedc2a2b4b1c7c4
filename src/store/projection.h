// The projection of the event log into the working tables (events, entries;
// event_account_sums follows entries through triggers, and the rebuild
// refills it from the lines).
//
// Invariants:
//   1. The projection is a pure function of the log: an event's row and lines
//      depend only on its records, taken oldest first (created_at, then
//      append order), and never on the previous projection.
//   2. The newest record decides the event's fate: a "deleted" marker removes
//      row and lines; otherwise label, date and the synthetic flag (source
//      "system") are the newest record's.
//   3. The lines are the netted sum of every non-deletion record, one line per
//      (account, currency) whose totals do not cancel, on the side that is
//      larger; every projection gives every line a new identifier.
//   4. The rebuild runs in one transaction and leaves the previous projection
//      in place when it fails.
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>

#include <vector>

#include "platform/error.h"
#include "store/db.h"
#include "store/ids.h"

namespace korvant::store {

// Re-projects one event inside the caller's transaction (the append's).
Status ReloadEvent(SQLite::Database& tx, const EventID& id);

// Rebuilds the whole projection from the log in one write transaction. Reads
// the log as one ordered stream and keeps only one event's records in memory
// at a time.
Status ReloadALLEvent(Db& db);

// Every non-empty event identifier present in the log.
Result<std::vector<EventID>> retrieveDistinctEventIDs(SQLite::Database& tx);

} // namespace korvant::store
