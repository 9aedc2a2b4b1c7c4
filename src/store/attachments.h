// The attachment register: which document files belong to which event.
//
// The file lies on disk; a row records its event, uploaded name, path, media
// type and size. The register's created_at is always the database's own
// insertion time (UTC, to the second); the CreatedAt a caller passes only
// travels into the event log's JSON. The file's bytes (Data) are never stored
// here: the event log keeps its own copy of what it was appended with.
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/timefmt.h"
#include "store/db.h"
#include "store/ids.h"

namespace korvant::store {

struct Attachment {
  store::AttachmentID ID;
  store::EventID EventID;
  std::string Filename; // as uploaded
  std::string Path;     // where the file lies on disk
  std::string Type;     // media type, e.g. application/pdf
  std::int64_t Size = 0;
  ZonedTime CreatedAt;
  std::string Data; // the file's bytes; only carried into the event log

  friend bool operator==(const Attachment&, const Attachment&) = default;
};

// Registers att inside the caller's transaction (the event append).
Status InsertAttachmentTx(SQLite::Database& tx, const Attachment& att);
// Registers att on its own, without an event-log record.
Status InsertAttachment(Db& db, const Attachment& att);

// The attachments of one event (Data empty); none gives an empty list.
Result<std::vector<Attachment>> RetrieveAttachmentByEventID(Db& db, const EventID& eventid);
// Every event with at least one attachment, each once.
Result<std::vector<EventID>> RetrieveAllAttachmentEventIDs(Db& db);
// Path, Filename, Type and Size of one attachment; no row gives the no-rows
// error unchanged.
Result<Attachment> RetrieveAttachmentFile(Db& db, const AttachmentID& id);
// Removes the row, then the file; a file already gone is fine.
Status DeleteAttachment(Db& db, const AttachmentID& id);

} // namespace korvant::store
