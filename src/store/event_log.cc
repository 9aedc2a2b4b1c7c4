/*
 * Appends records to a hash-chained event log, reads them back and verifies the chain.
 * InsertEventTx reads the tip from chain_state, sets it as the record's previous hash, serialises
 * entries and attachments to JSON and hashes the unit-separator-joined canonical text with
 * SHA-256. It then inserts the log row and attachment rows, moves the tip and reprojects the event
 * with ReloadEvent, all on the caller's connection. InsertEvent, UpdateEvent and DeleteEvent run
 * this in a write transaction. ScanEventConstruct decodes stored rows leniently, and VerifyChain
 * recomputes every hash and link inside one read snapshot.
 */
#include "store/event_log.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <optional>

#include "platform/crypto.h"
#include "platform/json_writer.h"
#include "platform/strings.h"
#include "store/events.h"
#include "store/projection.h"

namespace korvant::store {

namespace {

// This byte is placed between the eleven canonical fields. canonicalizeEvent and VerifyChain must
// use the same separator and field order, or every stored hash stops matching.
constexpr char kUnitSeparator = '\x1f';

// The twelve placeholders are bound by index in InsertEventTx.
constexpr const char* kInsertLogSql =
    "INSERT INTO event_logs (id, event_id, label, date, created_at, created_by, source, status, "
    "prev_hash, hash, entries, attachments) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

// ---- Decoding the JSON columns ---------------------------------------------
// Keys match case-insensitively and unknown keys are ignored, so a column
// written by an earlier writer with other key spelling still reads back.

using ReadJson = nlohmann::json;

// Lengths are compared first, then each byte is ASCII-lower-cased, so "accountid" matches
// "AccountID".
bool keyIs(const std::string& key, std::string_view name) {
  if (key.size() != name.size())
    return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(key[i])) !=
        std::tolower(static_cast<unsigned char>(name[i]))) {
      return false;
    }
  }
  return true;
}

// Every type not listed, including null and all number kinds, is reported as "number".
const char* jsonKind(const ReadJson& v) {
  switch (v.type()) {
  case ReadJson::value_t::string:
    return "string";
  case ReadJson::value_t::boolean:
    return "bool";
  case ReadJson::value_t::array:
    return "array";
  case ReadJson::value_t::object:
    return "object";
  default:
    return "number";
  }
}

Error typeError(const ReadJson& v, std::string_view field, std::string_view want) {
  return Error("json: cannot unmarshal " + std::string(jsonKind(v)) + " into field " +
               std::string(field) + " of type " + std::string(want));
}

// A JSON null leaves out untouched, so the field keeps its default.
Status readString(const ReadJson& v, std::string_view field, std::string& out) {
  if (v.is_null())
    return Status::Ok();
  if (!v.is_string())
    return typeError(v, field, "string");
  out = v.get_ref<const std::string&>();
  return Status::Ok();
}

// nlohmann stores non-negative integers as unsigned. Those up to INT64_MAX are accepted, while
// 2^63 or a fraction such as 1.5 is rejected as a type error.
Status readInt64(const ReadJson& v, std::string_view field, std::int64_t& out) {
  if (v.is_null())
    return Status::Ok();
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    out = v.get<std::int64_t>();
    return Status::Ok();
  }
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= INT64_MAX) {
    out = static_cast<std::int64_t>(v.get<std::uint64_t>());
    return Status::Ok();
  }
  return typeError(v, field, "int64");
}

// Text types keep their string in a member named value, which is read in place.
template <class Text> Status readText(const ReadJson& v, std::string_view field, Text& out) {
  return readString(v, field, out.value);
}

Result<ReadJson> parseArray(std::string_view blob, std::string_view of) {
  // With no callback and exceptions off, a syntax error yields a discarded value instead of
  // throwing. A top-level JSON null is then accepted as an empty list.
  ReadJson doc = ReadJson::parse(blob, nullptr, false);
  if (doc.is_discarded())
    return Error("invalid JSON");
  if (!doc.is_null() && !doc.is_array()) {
    return Error("json: cannot unmarshal " + std::string(jsonKind(doc)) + " into value of type []" +
                 std::string(of));
  }
  return doc;
}

// A null array item becomes a default Entry rather than being skipped. When two keys differ only
// in case, the one iterated later wins; nlohmann's default object iterates keys in sorted order.
Result<std::vector<Entry>> decodeEntries(std::string_view blob) {
  auto doc = parseArray(blob, "Entry");
  if (!doc.ok())
    return doc.error();
  std::vector<Entry> out;
  if (doc->is_null())
    return out;
  out.reserve(doc->size());
  for (const auto& item : *doc) {
    Entry e;
    if (!item.is_null()) {
      if (!item.is_object()) {
        return Error("json: cannot unmarshal " + std::string(jsonKind(item)) +
                     " into value of type Entry");
      }
      for (const auto& [key, v] : item.items()) {
        Status st;
        if (keyIs(key, "ID"))
          st = readText(v, "Entry.ID", e.ID);
        else if (keyIs(key, "EventID"))
          st = readText(v, "Entry.EventID", e.EventID);
        else if (keyIs(key, "AccountID"))
          st = readText(v, "Entry.AccountID", e.AccountID);
        else if (keyIs(key, "Debit"))
          st = readInt64(v, "Entry.Debit", e.Debit);
        else if (keyIs(key, "Credit"))
          st = readInt64(v, "Entry.Credit", e.Credit);
        else if (keyIs(key, "Currency"))
          st = readText(v, "Entry.Currency", e.Currency);
        if (!st.ok())
          return st.error();
      }
    }
    out.push_back(std::move(e));
  }
  return out;
}

// This decodes the same way as decodeEntries. In addition, CreatedAt must parse as RFC 3339 and
// Data as base64, and either failure is returned unwrapped.
Result<std::vector<Attachment>> decodeAttachments(std::string_view blob) {
  auto doc = parseArray(blob, "Attachment");
  if (!doc.ok())
    return doc.error();
  std::vector<Attachment> out;
  if (doc->is_null())
    return out;
  for (const auto& item : *doc) {
    Attachment a;
    if (!item.is_null()) {
      if (!item.is_object()) {
        return Error("json: cannot unmarshal " + std::string(jsonKind(item)) +
                     " into value of type Attachment");
      }
      for (const auto& [key, v] : item.items()) {
        Status st;
        if (keyIs(key, "ID"))
          st = readText(v, "Attachment.ID", a.ID);
        else if (keyIs(key, "EventID"))
          st = readText(v, "Attachment.EventID", a.EventID);
        else if (keyIs(key, "Filename"))
          st = readString(v, "Attachment.Filename", a.Filename);
        else if (keyIs(key, "Path"))
          st = readString(v, "Attachment.Path", a.Path);
        else if (keyIs(key, "Type"))
          st = readString(v, "Attachment.Type", a.Type);
        else if (keyIs(key, "Size"))
          st = readInt64(v, "Attachment.Size", a.Size);
        else if (keyIs(key, "CreatedAt")) {
          std::string text;
          st = readString(v, "Attachment.CreatedAt", text);
          // A null CreatedAt or Data leaves the field at its default.
          if (st.ok() && !v.is_null()) {
            auto t = ParseRFC3339(text);
            if (!t.ok())
              return t.error();
            a.CreatedAt = *t;
          }
        } else if (keyIs(key, "Data")) {
          std::string text;
          st = readString(v, "Attachment.Data", text);
          if (st.ok() && !v.is_null()) {
            auto bytes = Base64Decode(text);
            if (!bytes.ok())
              return bytes.error();
            a.Data = std::move(*bytes);
          }
        }
        if (!st.ok())
          return st.error();
      }
    }
    out.push_back(std::move(a));
  }
  return out;
}

template <class Text> std::string quoted(const Text& t) {
  return GoQuote(t.str());
}

// ---- Chain verification -------------------------------------------------------

std::string utcDateText(const ZonedTime& t) {
  // Both the append and the verifier hash the date reformatted in UTC. The same instant therefore
  // hashes alike whatever offset the stored text carries.
  return FormatRFC3339(t.Utc());
}

} // namespace

// An empty list is written as "null", not "[]". This text is both stored and hashed, so changing
// the encoding changes every new hash.
std::string EntriesJson(const std::vector<Entry>& entries) {
  if (entries.empty())
    return "null";
  Json arr = Json::array();
  for (const auto& e : entries) {
    Json obj = Json::object();
    obj["ID"] = e.ID.str();
    obj["EventID"] = e.EventID.str();
    obj["AccountID"] = e.AccountID.str();
    obj["Debit"] = e.Debit;
    obj["Credit"] = e.Credit;
    obj["Currency"] = e.Currency.str();
    arr.push_back(std::move(obj));
  }
  return WriteJson(arr);
}

Result<std::string> AttachmentsJson(const std::vector<Attachment>& attachments) {
  if (attachments.empty())
    return std::string("null");
  Json arr = Json::array();
  for (const auto& a : attachments) {
    // RFC 3339 has four-digit years only.
    int year = a.CreatedAt.Year();
    // One attachment outside years 0-9999 fails the whole list, and with it the append.
    if (year < 0 || year > 9999) {
      return Error("Time.MarshalJSON: year outside of range [0,9999]");
    }
    Json obj = Json::object();
    obj["ID"] = a.ID.str();
    obj["EventID"] = a.EventID.str();
    obj["Filename"] = a.Filename;
    obj["Path"] = a.Path;
    obj["Type"] = a.Type;
    obj["Size"] = a.Size;
    obj["CreatedAt"] = FormatRFC3339Nano(a.CreatedAt);
    // Empty Data is written as null, and decodeAttachments leaves it empty on read.
    obj["Data"] = a.Data.empty() ? Json(nullptr) : Json(Base64Encode(a.Data));
    arr.push_back(std::move(obj));
  }
  return WriteJson(arr);
}

std::string canonicalizeEvent(const EventConstructure& event, std::string_view entries,
                              std::string_view attachments) {
  // The date is hashed as UTC text, while created_at is hashed exactly as it is stored.
  // VerifyChain rebuilds these same eleven parts from the columns.
  const std::string date = utcDateText(event.Date);
  const std::string created_at = FormatRFC3339(event.CreatedAt);
  const std::string_view parts[] = {
      event.ID.str(),        event.EventID.str(), event.Label,        date,          created_at,
      event.CreatedBy.str(), event.SourceInfo,    event.Status.str(), event.PreHash, entries,
      attachments,
  };
  std::string out;
  // The size starts at the part count to leave room for the separators.
  std::size_t size = std::size(parts);
  for (auto p : parts)
    size += p.size();
  out.reserve(size);
  for (std::size_t i = 0; i < std::size(parts); ++i) {
    if (i > 0)
      out += kUnitSeparator;
    out += parts[i];
  }
  return out;
}

std::string sha256Hex(std::string_view data) {
  return Sha256Hex(data);
}

Result<std::string> RetrieveEventLatestHash(SQLite::Database& tx) {
  try {
    SQLite::Statement stmt(tx, "SELECT tip_hash FROM chain_state WHERE id = 1");
    // No chain_state row means nothing has been appended yet, so the genesis constant is the tip.
    if (!stmt.executeStep())
      return std::string(kGenesisHash);
    auto tip = ColumnText(stmt, 0);
    if (!tip.ok())
      return Error::Wrap("failed to retrieve chain tip", tip.error());
    return std::move(*tip);
  } catch (const std::exception& e) {
    return Error::Wrap("failed to retrieve chain tip", SqlError(e));
  }
}

Status updateChainTip(SQLite::Database& tx, const std::string& hash) {
  try {
    // The upsert keeps chain_state at a single row with id 1.
    SQLite::Statement stmt(tx, "INSERT INTO chain_state (id, tip_hash) VALUES (1, ?) "
                               "ON CONFLICT(id) DO UPDATE SET tip_hash = excluded.tip_hash");
    stmt.bind(1, hash);
    stmt.exec();
  } catch (const std::exception& e) {
    return Error::Wrap("failed to update local chain tip", SqlError(e));
  }
  return Status::Ok();
}

// The event is taken by value because PreHash, CreatedAt and Hash are filled in on this copy.
// Under a WriteTransaction, BEGIN IMMEDIATE serialises appends, so two records cannot read the
// same tip.
Status InsertEventTx(SQLite::Database& tx, EventConstructure event, const Clock& clock) {
  if (event.EventID.empty())
    return Error("event has empty event id");
  for (const auto& e : event.Entries) {
    if (e.AccountID.empty())
      return Error("entry " + quoted(e.ID) + " has empty account id");
    if (e.Currency.empty())
      return Error("entry " + quoted(e.ID) + " has empty currency");
  }

  auto tip = RetrieveEventLatestHash(tx);
  if (!tip.ok())
    return Error::Wrap("failed to retrieve previous event hash", tip.error());
  event.PreHash = std::move(*tip);
  // CreatedAt comes from the clock at append time, replacing any caller value; it is part of the
  // hash.
  event.CreatedAt = LocalTime(clock());

  const std::string entries = EntriesJson(event.Entries);
  auto attachments = AttachmentsJson(event.Attachments);
  if (!attachments.ok())
    return Error::Wrap("failed to marshal attachments", attachments.error());
  // The hash is computed only after PreHash and CreatedAt are set, because both enter the
  // canonical text.
  event.Hash = sha256Hex(canonicalizeEvent(event, entries, *attachments));

  try {
    SQLite::Statement stmt(tx, kInsertLogSql);
    stmt.bind(1, event.ID.str());
    stmt.bind(2, event.EventID.str());
    stmt.bind(3, event.Label);
    stmt.bind(4, FormatRFC3339(event.Date));
    stmt.bind(5, FormatRFC3339(event.CreatedAt));
    stmt.bind(6, event.CreatedBy.str());
    stmt.bind(7, event.SourceInfo);
    stmt.bind(8, event.Status.str());
    stmt.bind(9, event.PreHash);
    stmt.bind(10, event.Hash);
    // The JSON is bound with an explicit length as blob bytes. VerifyChain reads it back with
    // getBlob, so the hashed bytes are the same.
    stmt.bind(11, entries.data(), static_cast<int>(entries.size()));
    stmt.bind(12, attachments->data(), static_cast<int>(attachments->size()));
    stmt.exec();
  } catch (const std::exception& e) {
    return Error::Wrap("failed to insert event", SqlError(e));
  }

  // The attachment rows share the transaction, so a failure here lets the caller's rollback remove
  // the log row as well.
  for (const auto& att : event.Attachments) {
    Status st = InsertAttachmentTx(tx, att);
    if (!st.ok())
      return Error::Wrap("failed to insert attachment of event", st.error());
  }

  Status tip_status = updateChainTip(tx, event.Hash);
  if (!tip_status.ok())
    return tip_status;

  // The projection is rebuilt inside the same transaction, so on commit it matches the log.
  Status projected = ReloadEvent(tx, event.EventID);
  if (!projected.ok()) {
    return Error::Wrap("failed to update fast retrieval db entries", projected.error());
  }
  return Status::Ok();
}

namespace {

// Runs body inside a BEGIN IMMEDIATE transaction on a pooled connection:
// committed when body succeeds, rolled back on every other way out.
template <class Body> Status inWriteTransaction(Db& db, Body&& body) {
  // conn is declared before tx, so tx is destroyed first, rolling back if uncommitted, before the
  // connection returns to the pool.
  auto conn = db.Acquire();
  std::optional<WriteTransaction> tx;
  try {
    tx.emplace(conn.get());
  } catch (const std::exception& e) {
    return Error::Wrap("failed to begin transaction", SqlError(e));
  }
  Status st = body(conn.get());
  // Returning here destroys tx uncommitted, which rolls the body's writes back.
  if (!st.ok())
    return st;
  try {
    tx->Commit();
  } catch (const std::exception& e) {
    // done_ stays false, so the destructor also issues a rollback.
    return SqlError(e);
  }
  return Status::Ok();
}

} // namespace

Status InsertEvent(Db& db, EventConstructure event, const Clock& clock) {
  return inWriteTransaction(
      db, [&](SQLite::Database& tx) { return InsertEventTx(tx, std::move(event), clock); });
}

// Only an empty Label or a zero Date inherits the current value; every other field is appended as
// given.
Status UpdateEvent(Db& db, EventConstructure event, const Clock& clock) {
  return inWriteTransaction(db, [&](SQLite::Database& tx) -> Status {
    // The current label and date are read inside the append's transaction, so
    // they are the ones the new record follows.
    auto current = retrieveEventRowTx(tx, event.EventID);
    if (!current.ok())
      return current.error();
    if (event.Label.empty())
      event.Label = current->Label;
    if (event.Date.IsZero())
      event.Date = current->Date;
    return InsertEventTx(tx, std::move(event), clock);
  });
}

Status DeleteEvent(Db& db, const EventID& id, const UserID& user, const Clock& clock) {
  {
    // The existence check runs on its own connection, before and apart from the marker's
    // transaction. The final row deletion runs separately again, after that transaction commits.
    auto conn = db.Acquire();
    try {
      SQLite::Statement stmt(conn.get(), "SELECT id FROM events WHERE id = ?");
      stmt.bind(1, id.str());
      if (!stmt.executeStep())
        return Error("event " + quoted(id) + " not found");
    } catch (const std::exception& e) {
      return Error::Wrap("failed to check event exists", SqlError(e));
    }
  }

  EventConstructure marker;
  marker.ID = CreateEventLogID();
  marker.EventID = id;
  marker.Label = "Deletion of event " + id.str();
  marker.Date = ZonedTime::FromSys(clock(), 0);
  marker.CreatedBy = user;
  marker.SourceInfo = "correction";
  marker.Status = EventStatus(std::string(kStatusDeleted));
  Status st = InsertEvent(db, std::move(marker), clock);
  if (!st.ok())
    return Error::Wrap("failed to insert deletion marker", st.error());

  // The marker may not sort last among the event's records (created_at texts
  // at different offsets), so the row is removed here as well.
  auto conn = db.Acquire();
  try {
    SQLite::Statement stmt(conn.get(), "DELETE FROM events WHERE id = ?");
    stmt.bind(1, id.str());
    stmt.exec();
  } catch (const std::exception& e) {
    return Error::Wrap("failed to delete event " + quoted(id), SqlError(e));
  }
  return Status::Ok();
}

// The row must hold twelve columns in the order mapped below. Columns 0-9 are strict text, so a
// NULL fails the whole scan. Columns 10 and 11 are optional JSON.
Result<EventConstructure> ScanEventConstruct(SQLite::Statement& row) {
  std::string text[10];
  for (int col = 0; col < 10; ++col) {
    auto v = ColumnText(row, col);
    if (!v.ok())
      return Error::Wrap("failed to scan event construct row", v.error());
    text[col] = std::move(*v);
  }
  EventConstructure c;
  c.ID = EventLogID(std::move(text[0]));
  c.EventID = EventID(std::move(text[1]));
  c.Label = std::move(text[2]);
  c.CreatedBy = UserID(std::move(text[5]));
  c.SourceInfo = std::move(text[6]);
  c.Status = EventStatus(std::move(text[7]));
  c.PreHash = std::move(text[8]);
  c.Hash = std::move(text[9]);

  auto date = ParseRFC3339(text[3]);
  if (!date.ok()) {
    return Error::Wrap("failed to parse date " + GoQuote(text[3]) + " for construct " +
                           quoted(c.ID),
                       date.error());
  }
  c.Date = *date;
  auto created = ParseRFC3339(text[4]);
  if (!created.ok()) {
    return Error::Wrap("failed to parse created_at " + GoQuote(text[4]) + " for construct " +
                           quoted(c.ID),
                       created.error());
  }
  c.CreatedAt = *created;

  // A NULL blob reads as empty, which is not decoded.
  const std::string entries = row.getColumn(10).getString();
  if (!entries.empty()) {
    auto decoded = decodeEntries(entries);
    if (!decoded.ok()) {
      return Error::Wrap("failed to unmarshal entries for construct " + quoted(c.ID),
                         decoded.error());
    }
    c.Entries = std::move(*decoded);
  }
  const std::string attachments = row.getColumn(11).getString();
  if (!attachments.empty()) {
    auto decoded = decodeAttachments(attachments);
    if (!decoded.ok()) {
      return Error::Wrap("failed to unmarshal attachments for construct " + quoted(c.ID),
                         decoded.error());
    }
    c.Attachments = std::move(*decoded);
  }
  return c;
}

// Records sort by their created_at text, with rowid breaking ties between equal texts.
Result<std::vector<EventConstructure>> RetrieveEventConstructsByID(SQLite::Database& tx,
                                                                   const EventID& id) {
  std::optional<SQLite::Statement> stmt;
  try {
    stmt.emplace(tx, std::string("SELECT ") + std::string(kConstructColumns) +
                         " FROM event_logs WHERE event_id = ? ORDER BY created_at ASC, rowid ASC");
    stmt->bind(1, id.str());
  } catch (const std::exception& e) {
    return Error::Wrap("failed to query event constructs", SqlError(e));
  }
  std::vector<EventConstructure> out;
  try {
    while (stmt->executeStep()) {
      auto c = ScanEventConstruct(*stmt);
      if (!c.ok())
        return c.error();
      out.push_back(std::move(*c));
    }
  } catch (const std::exception& e) {
    return SqlError(e);
  }
  return out;
}

// This stops at the first bad record. checked counts the records that passed before it, and
// failed_event is the event of the record being checked. The hash is recomputed from the stored
// bytes of entries, attachments and created_at, with only the date reformatted to UTC.
Result<ChainVerification> VerifyChain(Db& db) {
  auto conn = db.Acquire();
  ChainVerification result;
  try {
    // One snapshot: the log and the tip as of the same moment.
    ReadTransaction snapshot(conn.get());
    SQLite::Statement stmt(
        conn.get(),
        "SELECT id, event_id, label, date, created_at, created_by, source, status, prev_hash, "
        "hash, entries, attachments FROM event_logs ORDER BY rowid");
    // The first record must link to the genesis constant.
    std::string expected_prev(kGenesisHash);
    std::string canonical;
    EventID last_event;
    auto fail = [&](EventLogID id, std::string reason) {
      result.ok = false;
      result.failed_id = std::move(id);
      result.failed_event = last_event;
      result.reason = std::move(reason);
      return result;
    };
    while (stmt.executeStep()) {
      std::string_view col[12];
      for (int i = 0; i < 12; ++i) {
        const SQLite::Column c = stmt.getColumn(i);
        const char* data = static_cast<const char*>(c.getBlob());
        // getBlob gives null for NULL or empty values, and "" keeps the view valid. The views
        // point into the current row, which is why canonical is built before the next step.
        col[i] = std::string_view(data == nullptr ? "" : data, c.getBytes());
      }
      EventLogID id{std::string(col[0])};
      last_event = EventID(col[1]);
      if (col[8] != expected_prev) {
        return fail(std::move(id), "prev_hash does not link to the record appended before it");
      }
      auto date = ParseRFC3339(col[3]);
      if (!date.ok()) {
        return fail(std::move(id), "date does not parse: " + date.error().message());
      }
      const std::string date_utc = utcDateText(*date);
      canonical.clear();
      const std::string_view parts[] = {col[0], col[1], col[2], date_utc, col[4], col[5],
                                        col[6], col[7], col[8], col[10],  col[11]};
      for (std::size_t i = 0; i < std::size(parts); ++i) {
        if (i > 0)
          canonical += kUnitSeparator;
        canonical += parts[i];
      }
      if (sha256Hex(canonical) != col[9]) {
        return fail(std::move(id), "hash does not match the record's contents");
      }
      expected_prev.assign(col[9]);
      ++result.checked;
    }
    // The tip is read on the same connection inside the snapshot, so it matches the log just
    // walked.
    auto tip = RetrieveEventLatestHash(conn.get());
    if (!tip.ok())
      return tip.error();
    if (*tip != expected_prev) {
      // A mismatched tip has no single record to blame, so failed_id is left empty. An empty log
      // whose stored tip is not the genesis constant also fails here.
      return fail(EventLogID(), "chain tip does not match the hash of the last record");
    }
  } catch (const std::exception& e) {
    return SqlError(e);
  }
  return result;
}

} // namespace korvant::store
