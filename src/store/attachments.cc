/*
 * Stores attachment rows in the attachments table, reads them back, and deletes them together with
 * their files on disk. Each public function borrows a pooled connection through Db::Acquire,
 * except InsertAttachmentTx, which writes on the caller's connection so that the row joins the
 * caller's open transaction. Both insert paths share insertAttachment. Reads go through the strict
 * ColumnText and ColumnInt64 helpers, so a NULL column fails the call instead of reading as empty
 * or zero. SQLite exceptions are caught and turned into Error values by SqlError, often wrapped
 * with context naming the attachment.
 */
#include "store/attachments.h"

#include <cctype>
#include <filesystem>
#include <optional>
#include <system_error>

#include "platform/strings.h"

namespace korvant::store {

namespace {

// The columns line up with bind indices 1-6 in insertAttachment. created_at is not listed, so the
// table supplies it rather than Attachment::CreatedAt.
constexpr const char* kInsertSql =
    "INSERT INTO attachments (id, event_id, filename, filepath, mime_type, size_bytes) "
    "VALUES (?, ?, ?, ?, ?, ?)";

// Taking a bare SQLite::Database lets one body serve both a pooled connection and a transaction's
// connection. Any exception, whether from preparing, binding or a constraint such as a duplicate
// id, comes back as an error naming the attachment.
Status insertAttachment(SQLite::Database& conn, const Attachment& att) {
  try {
    SQLite::Statement stmt(conn, kInsertSql);
    stmt.bind(1, att.ID.str());
    stmt.bind(2, att.EventID.str());
    stmt.bind(3, att.Filename);
    stmt.bind(4, att.Path);
    stmt.bind(5, att.Type);
    // The cast picks the 64-bit bind overload.
    stmt.bind(6, static_cast<int64_t>(att.Size));
    stmt.exec();
  } catch (const std::exception& e) {
    return Error::Wrap("failed to insert attachment " + att.ID.str(), SqlError(e));
  }
  return Status::Ok();
}

// The register's created_at is the database's CURRENT_TIMESTAMP text; rows
// written from outside may carry other common forms. Read as UTC.
Result<ZonedTime> parseRegisterTime(const std::string& text) {
  // The forms are tried in this order and the first that parses wins, so a text an earlier form
  // accepts never reaches a later one.
  static constexpr std::string_view kForms[] = {
      kDateTimeNoZone, "2006-01-02T15:04:05", kRFC3339Space, kRFC3339, kDateOnly,
  };
  // Only the error of the last form tried survives, and that is the cause reported when no form
  // matches.
  Error last;
  for (auto form : kForms) {
    auto t = ParseTime(form, text);
    // Converting to UTC gives every returned time the same zone, whichever form matched.
    if (t.ok())
      return t->Utc();
    last = t.error();
  }
  return Error::Wrap("failed to parse date " + GoQuote(text), last);
}

// "remove data/x.pdf: permission denied", the way the file system reports it.
Error removeError(const std::string& path, const std::error_code& ec) {
  // Only the first character is lower-cased, so the system message reads as a continuation after
  // "remove <path>: ".
  std::string reason = ec.message();
  if (!reason.empty())
    reason[0] = static_cast<char>(std::tolower(reason[0]));
  return Error("remove " + path + ": " + reason);
}

} // namespace

// No transaction handling happens here. The caller owns BEGIN and COMMIT, and after an error the
// rollback is the caller's job too.
Status InsertAttachmentTx(SQLite::Database& tx, const Attachment& att) {
  return insertAttachment(tx, att);
}

// This runs in autocommit on a borrowed connection, which goes back to the pool when conn is
// destroyed at return.
Status InsertAttachment(Db& db, const Attachment& att) {
  auto conn = db.Acquire();
  return insertAttachment(conn.get(), att);
}

// Any NULL text or size column, or an unparsable created_at, aborts the whole read and discards
// the rows collected so far.
Result<std::vector<Attachment>> RetrieveAttachmentByEventID(Db& db, const EventID& eventid) {
  auto conn = db.Acquire();
  std::vector<Attachment> out;
  try {
    SQLite::Statement stmt(conn.get(),
                           "SELECT id , event_id, filename, filepath, mime_type, size_bytes, "
                           "created_at FROM attachments WHERE event_id = ?");
    stmt.bind(1, eventid.str());
    while (stmt.executeStep()) {
      Attachment att;
      std::string created_at;
      // Column 5 (size_bytes) is skipped here and read as an integer below, so the switch's
      // default branch only ever sees column 6, created_at.
      for (int col : {0, 1, 2, 3, 4, 6}) {
        auto text = ColumnText(stmt, col);
        if (!text.ok())
          return text.error();
        switch (col) {
        case 0:
          att.ID = AttachmentID(std::move(*text));
          break;
        case 1:
          att.EventID = EventID(std::move(*text));
          break;
        case 2:
          att.Filename = std::move(*text);
          break;
        case 3:
          att.Path = std::move(*text);
          break;
        case 4:
          att.Type = std::move(*text);
          break;
        default:
          created_at = std::move(*text);
          break;
        }
      }
      auto size = ColumnInt64(stmt, 5);
      if (!size.ok())
        return size.error();
      att.Size = *size;
      auto when = parseRegisterTime(created_at);
      if (!when.ok())
        return when.error();
      att.CreatedAt = *when;
      out.push_back(std::move(att));
    }
  } catch (const std::exception& e) {
    // Prepare and stepping failures come back without extra context.
    return SqlError(e);
  }
  return out;
}

// The statement lives in an optional so that preparing it and iterating it can sit in separate try
// blocks with different wrap messages. A caller can then tell a bad query from a failure mid-read.
Result<std::vector<EventID>> RetrieveAllAttachmentEventIDs(Db& db) {
  auto conn = db.Acquire();
  std::optional<SQLite::Statement> stmt;
  try {
    stmt.emplace(conn.get(), "SELECT DISTINCT event_id FROM attachments");
  } catch (const std::exception& e) {
    return Error::Wrap("failed to query", SqlError(e));
  }
  std::vector<EventID> out;
  try {
    while (stmt->executeStep()) {
      auto id = ColumnText(*stmt, 0);
      if (!id.ok())
        return Error::Wrap("failed to scan event id", id.error());
      out.emplace_back(std::move(*id));
    }
  } catch (const std::exception& e) {
    return Error::Wrap("row iteration error", SqlError(e));
  }
  return out;
}

// Only four columns are selected, so ID, EventID and CreatedAt stay default in the result. No row
// gives NoRows() unwrapped, which keeps it recognisable to callers.
Result<Attachment> RetrieveAttachmentFile(Db& db, const AttachmentID& id) {
  auto conn = db.Acquire();
  try {
    SQLite::Statement stmt(
        conn.get(),
        "SELECT filepath, filename, mime_type, size_bytes FROM attachments WHERE id = ?");
    stmt.bind(1, id.str());
    if (!stmt.executeStep())
      return NoRows();
    Attachment att;
    // Indices 0-2 map onto these fields in SELECT order; reordering the SELECT means reordering
    // this array.
    std::string* fields[] = {&att.Path, &att.Filename, &att.Type};
    for (int col = 0; col < 3; ++col) {
      auto text = ColumnText(stmt, col);
      if (!text.ok())
        return text.error();
      *fields[col] = std::move(*text);
    }
    auto size = ColumnInt64(stmt, 3);
    if (!size.ok())
      return size.error();
    att.Size = *size;
    return att;
  } catch (const std::exception& e) {
    return SqlError(e);
  }
}

// The path is read first because it lives only in the row. Then the row is deleted, and only then
// is the file removed. If the file removal fails, the row is already gone, and a retry stops at
// the lookup with "not found".
Status DeleteAttachment(Db& db, const AttachmentID& id) {
  auto conn = db.Acquire();
  std::string path;
  try {
    SQLite::Statement stmt(conn.get(), "SELECT filepath FROM attachments WHERE id = ?");
    stmt.bind(1, id.str());
    if (!stmt.executeStep())
      return Error::Wrap("attachment " + id.str() + " not found", NoRows());
    auto text = ColumnText(stmt, 0);
    if (!text.ok())
      return Error::Wrap("failed to look up attachment " + id.str(), text.error());
    path = std::move(*text);
  } catch (const std::exception& e) {
    return Error::Wrap("failed to look up attachment " + id.str(), SqlError(e));
  }

  try {
    SQLite::Statement stmt(conn.get(), "DELETE FROM attachments WHERE id = ?");
    stmt.bind(1, id.str());
    // Another request may have removed the row since the lookup.
    if (stmt.exec() == 0)
      return Error("attachment " + id.str() + " not found");
  } catch (const std::exception& e) {
    return Error::Wrap("failed to delete attachment " + id.str(), SqlError(e));
  }

  std::error_code ec;
  // The error_code overload reports failure through ec instead of throwing.
  std::filesystem::remove(path, ec);
  // A file that is already missing counts as success; any other removal error is reported.
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return Error::Wrap("attachment " + id.str() + " deleted from db but failed to remove file " +
                           GoQuote(path),
                       removeError(path, ec));
  }
  return Status::Ok();
}

} // namespace korvant::store
