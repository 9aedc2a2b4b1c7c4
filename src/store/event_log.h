// The append-only, hash-chained event log.
//
// Every change to an event is a new record; the working tables are a
// projection of the records (projection.h). Invariants:
//   1. No operation updates or deletes an event_logs row.
//   2. Each record's hash is the SHA-256 of its canonical form, which holds the
//      hash of the record appended before it (prev_hash), so the log is one
//      chain in append order (rowid); chain_state.tip_hash is the newest hash,
//      "GENESIS" while the log is empty. Append order is the rowid, so the
//      table must never be VACUUMed (that may renumber rowids of a table
//      whose key is text); nothing in the system does.
//   3. An append is all or nothing: log row, attachment rows, tip and the
//      re-projected event commit together in one BEGIN IMMEDIATE transaction,
//      so concurrent appends queue for the tip and never fork the chain.
//   4. The stored JSON columns and the canonical form are byte-exact: the hash
//      can be recomputed from the stored columns alone (VerifyChain).
//
// Stored record (event_logs):
//   | column      | content                                                      |
//   |-------------|--------------------------------------------------------------|
//   | id          | EventLogID, chosen by the caller                             |
//   | event_id    | the event the record belongs to                              |
//   | label       | the event's label as of this record                          |
//   | date        | business date, RFC 3339 to the second in its own zone        |
//   | created_at  | append time, RFC 3339 to the second, server's local offset   |
//   | created_by  | author (UserID), as given                                    |
//   | source      | where the record comes from; "system" marks synthetic events |
//   | status      | as given; "deleted" marks a deletion marker                  |
//   | prev_hash   | the tip before this record                                   |
//   | hash        | sha256Hex of the canonical form                              |
//   | entries     | compact JSON array of {"ID","EventID","AccountID","Debit",   |
//   |             | "Credit","Currency"}, or null without lines                  |
//   | attachments | compact JSON array of {"ID","EventID","Filename","Path",     |
//   |             | "Type","Size","CreatedAt" (RFC 3339 with up to nine          |
//   |             | fractional digits),"Data" (base64 or null)}, or null          |
//
// Canonical form: the texts id, event_id, label, date in UTC (RFC 3339 to the
// second, ending in Z), created_at as stored, created_by, source, status,
// prev_hash, entries JSON, attachments JSON, joined by the byte 0x1F.
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/timefmt.h"
#include "store/attachments.h"
#include "store/db.h"
#include "store/entries.h"
#include "store/ids.h"

namespace korvant::store {

inline constexpr std::string_view kGenesisHash = "GENESIS";
inline constexpr std::string_view kStatusDeleted = "deleted";
inline constexpr std::string_view kSourceSystem = "system";

// One event-log record.
struct EventConstructure {
  store::EventLogID ID;
  store::EventID EventID;
  std::string Label;
  ZonedTime Date;
  ZonedTime CreatedAt; // set by the store
  store::UserID CreatedBy;
  std::string SourceInfo;
  store::EventStatus Status;
  std::string PreHash; // set by the store
  std::string Hash;    // set by the store
  std::vector<Entry> Entries;
  std::vector<Attachment> Attachments;
};

// The JSON column texts of a record's lines and attachments.
std::string EntriesJson(const std::vector<Entry>& entries);
Result<std::string> AttachmentsJson(const std::vector<Attachment>& attachments);

// The bytes that are hashed; entries and attachments are the stored JSON texts.
std::string canonicalizeEvent(const EventConstructure& event, std::string_view entries,
                              std::string_view attachments);
// 64 lower-case hex digits of the SHA-256 of data.
std::string sha256Hex(std::string_view data);

// The chain tip; "GENESIS" while chain_state is empty.
Result<std::string> RetrieveEventLatestHash(SQLite::Database& tx);
Status updateChainTip(SQLite::Database& tx, const std::string& hash);

// The append inside the caller's write transaction: checks the record, stamps
// CreatedAt from clock (in the server's local zone), links and hashes it,
// writes log row, attachment rows and tip, and re-projects the event.
Status InsertEventTx(SQLite::Database& tx, EventConstructure event, const Clock& clock);
// The append in a transaction of its own.
Status InsertEvent(Db& db, EventConstructure event, const Clock& clock);
// A further record for an event in the working tables; an empty Label and a
// zero Date are taken from the event's current projection.
Status UpdateEvent(Db& db, EventConstructure event, const Clock& clock);
// Appends a deletion marker by user and removes the event from the working
// tables. Earlier records, attachment rows and files stay.
Status DeleteEvent(Db& db, const EventID& id, const UserID& user, const Clock& clock);

// Every record of one event, oldest first (created_at, then append order).
// Row-level failures name the record; a failing query or step is the
// database's error.
Result<std::vector<EventConstructure>> RetrieveEventConstructsByID(SQLite::Database& tx,
                                                                   const EventID& id);

// The columns record readers select, in the order ScanEventConstruct reads them.
inline constexpr std::string_view kConstructColumns =
    "id, event_id, label, date, created_at, created_by, source, status, prev_hash, hash, "
    "entries, attachments";
// One row of kConstructColumns as a record, the JSON columns decoded.
Result<EventConstructure> ScanEventConstruct(SQLite::Statement& row);

// The outcome of re-checking the whole chain.
struct ChainVerification {
  std::int64_t checked = 0; // records confirmed before the first fault (all when ok)
  bool ok = true;
  EventLogID failed_id; // the first failing record; empty when only the tip is wrong
  EventID failed_event; // failed_id's event; the last record's when only the tip is wrong
  std::string reason;
};

// Walks event_logs in append order, recomputing every hash from the stored
// columns and checking each prev_hash against the record before and the last
// hash against the tip. Reads only. An error means the log could not be read.
Result<ChainVerification> VerifyChain(Db& db);

} // namespace korvant::store
