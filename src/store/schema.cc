/*
 * Sets up the application's SQLite store and reads and writes the yearly report text. InitDB
 * creates the data directory through makeDirs, opens app.db inside it, probes the connection and
 * then hands off to CreateSchema, which runs the five SQL batches of kSchemaBatches in order, each
 * on a connection acquired for that batch alone. Every batch only creates tables, indexes and
 * triggers that are missing, so it can run on every start. RetrieveBeretning and SaveBeretning
 * each acquire their own connection and touch only the beretning table, which is keyed by year.
 */
#include "store/schema.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace korvant::store {

namespace {

// mkdir applies the process umask on top of this mode, so the created directory can end up
// stricter than 0755.
constexpr mode_t kDataDirMode = 0755;  // owner writes; group and others may read and enter

// beretning and year_chain take the year itself as primary key, so each holds at most one row per
// year; closing_hash is the only nullable column here.
constexpr std::string_view kTablesSql = R"sql(
CREATE TABLE IF NOT EXISTS accounts (
  account_id TEXT NOT NULL PRIMARY KEY,
  label      TEXT NOT NULL,
  section    TEXT NOT NULL,
  category   TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS beretning (
  year INTEGER NOT NULL PRIMARY KEY,
  text TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS year_chain (
  year         INTEGER PRIMARY KEY,
  db_path      TEXT NOT NULL,
  opening_hash TEXT NOT NULL,
  closing_hash TEXT
);
)sql";

// A note has a unique id and there is at most one note per account_id; notes_life keeps one row
// per (year, note) and notes_state one per (year, currency, note, type), so a second insert with
// the same key fails instead of adding a row.
constexpr std::string_view kNotesSql = R"sql(
CREATE TABLE IF NOT EXISTS notes (
  id          TEXT NOT NULL UNIQUE,
  label       TEXT NOT NULL,
  section     TEXT NOT NULL,
  account_id  TEXT NOT NULL,
  scrap_value INTEGER,
  fifo        INTEGER NOT NULL,
  UNIQUE (account_id)
);
CREATE TABLE IF NOT EXISTS notes_life (
  note_id     TEXT NOT NULL REFERENCES notes(id),
  year        INTEGER NOT NULL,
  life_months INTEGER NOT NULL,
  UNIQUE (year, note_id)
);
CREATE TABLE IF NOT EXISTS notes_state (
  note_id  TEXT NOT NULL REFERENCES notes(id),
  year     INTEGER NOT NULL,
  currency TEXT NOT NULL,
  debit    INTEGER NOT NULL,
  credit   INTEGER NOT NULL,
  type     INTEGER NOT NULL,
  UNIQUE (year, currency, note_id, type)
);
)sql";

// At most one row per (year, account, currency).
constexpr std::string_view kUltimoSql = R"sql(
CREATE TABLE IF NOT EXISTS ultimo (
  account_id TEXT NOT NULL,
  year       INTEGER NOT NULL,
  debit      INTEGER NOT NULL,
  credit     INTEGER NOT NULL,
  currency   TEXT NOT NULL,
  UNIQUE (year, account_id, currency)
);
)sql";

// The sums table follows the entries through two triggers: an inserted line
// adds its amounts, a deleted line takes them off again.
constexpr std::string_view kEventSql = R"sql(
CREATE TABLE IF NOT EXISTS entries (
  id         TEXT PRIMARY KEY,
  event_id   TEXT NOT NULL,
  account_id TEXT NOT NULL,
  debit      INTEGER NOT NULL,
  credit     INTEGER NOT NULL,
  currency   TEXT NOT NULL,
  CHECK ((debit = 0) != (credit = 0))
);
CREATE INDEX IF NOT EXISTS idx_entries_event ON entries(event_id);
CREATE INDEX IF NOT EXISTS idx_entries_account ON entries(account_id);

CREATE TABLE IF NOT EXISTS events (
  id        TEXT PRIMARY KEY,
  synthetic INTEGER NOT NULL,
  label     TEXT NOT NULL,
  date      TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS event_account_sums (
  event_id   TEXT NOT NULL,
  account_id TEXT NOT NULL,
  currency   TEXT NOT NULL,
  debit_sum  INTEGER NOT NULL DEFAULT 0,
  credit_sum INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (event_id, account_id, currency)
);
CREATE INDEX IF NOT EXISTS idx_eas_account ON event_account_sums(account_id);
CREATE INDEX IF NOT EXISTS idx_eas_event ON event_account_sums(event_id);

CREATE TRIGGER IF NOT EXISTS trg_entries_sum_insert
AFTER INSERT ON entries
BEGIN
  INSERT INTO event_account_sums (event_id, account_id, currency, debit_sum, credit_sum)
  VALUES (NEW.event_id, NEW.account_id, NEW.currency, NEW.debit, NEW.credit)
  ON CONFLICT (event_id, account_id, currency) DO UPDATE SET
    debit_sum = debit_sum + excluded.debit_sum,
    credit_sum = credit_sum + excluded.credit_sum;
END;

CREATE TRIGGER IF NOT EXISTS trg_entries_sum_delete
AFTER DELETE ON entries
BEGIN
  UPDATE event_account_sums
     SET debit_sum = debit_sum - OLD.debit,
         credit_sum = credit_sum - OLD.credit
   WHERE event_id = OLD.event_id AND account_id = OLD.account_id AND currency = OLD.currency;
END;

CREATE TABLE IF NOT EXISTS event_logs (
  id          TEXT PRIMARY KEY,
  event_id    TEXT NOT NULL,
  label       TEXT NOT NULL,
  date        TEXT NOT NULL,
  created_at  TEXT NOT NULL,
  created_by  TEXT NOT NULL,
  source      TEXT NOT NULL,
  status      TEXT NOT NULL DEFAULT 'posted',
  prev_hash   TEXT NOT NULL,
  hash        TEXT NOT NULL,
  entries     BLOB NOT NULL,
  attachments BLOB NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_logs_event ON event_logs(event_id);

CREATE TABLE IF NOT EXISTS chain_state (
  id       INTEGER PRIMARY KEY CHECK (id = 1),
  tip_hash TEXT NOT NULL
);
)sql";

// Only created_at has a default; mime_type and size_bytes may be NULL.
constexpr std::string_view kAttachmentSql = R"sql(
CREATE TABLE IF NOT EXISTS attachments (
  id         TEXT PRIMARY KEY,
  event_id   TEXT NOT NULL,
  filename   TEXT NOT NULL,
  filepath   TEXT NOT NULL,
  mime_type  TEXT,
  size_bytes INTEGER,
  created_at DATETIME DEFAULT CURRENT_TIMESTAMP
);
)sql";

// "mkdir data: not a directory": the path and the system's reason.
std::string mkdirError(const std::string& path, int err) {
  std::string reason = std::strerror(err);
  // Only the first character is lowered, so a capitalised system message reads as the tail of the
  // "mkdir path:" text; an empty message is left as it is.
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(reason[0]));
  return "mkdir " + path + ": " + reason;
}

// Creates dir and any missing parents with kDataDirMode; an existing
// directory is fine, anything else in the way is an error.
Status makeDirs(const std::string& dir) {
  struct stat st {};
  // An existing path ends the walk: a directory is success, and any other file is reported as
  // ENOTDIR without trying mkdir.
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Status::Ok();
    return Error(mkdirError(dir, ENOTDIR));
  }
  // Searching from size minus two skips one trailing slash, so the parent of "data/app/" is "data"
  // (slash at index 4) and that of "a/b" is "a"; "data" has no slash and no parent step, and for
  // "/data" the slash at index 0 is ignored, so the root is never created.
  auto slash = dir.find_last_of('/', dir.size() > 1 ? dir.size() - 2 : 0);
  if (slash != std::string::npos && slash > 0) {
    // Parents are made first, recursively, because mkdir creates only the last path component.
    Status parent = makeDirs(dir.substr(0, slash));
    if (!parent.ok()) return parent;
  }
  if (::mkdir(dir.c_str(), kDataDirMode) != 0) {
    // errno is saved before the second stat, which may overwrite it.
    int err = errno;
    // Another process may have created it in the meantime.
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Status::Ok();
    return Error(mkdirError(dir, err));
  }
  return Status::Ok();
}

}  // namespace

// Executed in this array order, and within each batch statement by statement, so notes exists
// before notes_life and notes_state refer to it.
const SchemaBatch kSchemaBatches[5] = {
    {kTablesSql, "Failed to create tables:"},
    {kNotesSql, "Failed to create notes table:"},
    {kUltimoSql, "Failed to create ultimo table:"},
    {kEventSql, "Failed to create event table:"},
    {kAttachmentSql, "Failed to create attachment table:"},
};

// Each batch gets its own connection, dropped at the end of its loop iteration; there is no
// surrounding transaction, so when the third batch fails the tables of the first two stay created
// and the error is returned at once.
Status CreateSchema(Db& db) {
  for (const auto& batch : kSchemaBatches) {
    try {
      auto conn = db.Acquire();
      // The whole batch text is passed in one call, and its statements run one after the other.
      conn->exec(std::string(batch.sql));
    } catch (const std::exception& e) {
      return Error::WithCause(std::string(batch.failure) + SqlError(e).message(), SqlError(e));
    }
  }
  return Status::Ok();
}

Result<std::unique_ptr<Db>> InitDB(const std::string& data_dir) {
  Status made = makeDirs(data_dir);
  if (!made.ok()) {
    return Error::WithCause("failed to create data directory: " + made.error().message(),
                            made.error());
  }
  // The database file always lives at data_dir/app.db, e.g. "data/app.db" for the default
  // directory.
  auto db = Db::Open(data_dir + "/app.db");
  if (!db.ok()) {
    return Error::WithCause("failed to open database:" + db.error().message(), db.error());
  }
  try {
    auto conn = (*db)->Acquire();
    // A trivial query, so an unusable connection is reported as a connection failure rather than
    // as a schema failure.
    conn->exec("SELECT 1");
  } catch (const std::exception& e) {
    return Error::WithCause("failed to connect to database:" + SqlError(e).message(), SqlError(e));
  }
  Status schema = CreateSchema(**db);
  // The schema error is returned as it is, with no prefix added here.
  if (!schema.ok()) return schema.error();
  // Printed only after every batch has succeeded, and flushed at once so the line appears even
  // when stdout is buffered into a pipe.
  std::fputs("Tables ready\n", stdout);
  std::fflush(stdout);
  return std::move(*db);
}

Result<std::string> RetrieveBeretning(Db& db, int year) {
  try {
    auto conn = db.Acquire();
    SQLite::Statement q(*conn, "SELECT text FROM beretning WHERE year=?");
    q.bind(1, year);
    // year is the primary key, so one step reads the only possible row.
    if (!q.executeStep()) return std::string();
    auto text = ColumnText(q, 0);
    if (!text.ok()) {
      return Error::Wrap("scan beretning for year " + std::to_string(year), text.error());
    }
    return *text;
  } catch (const std::exception& e) {
    // A failed scan and a thrown SQL error both carry the same "scan beretning for year N" prefix.
    return Error::Wrap("scan beretning for year " + std::to_string(year), SqlError(e));
  }
}

Status SaveBeretning(Db& db, int year, const std::string& text) {
  try {
    auto conn = db.Acquire();
    // An upsert keyed on year: the first save for a year inserts, and every later save for that
    // year overwrites text, leaving one row holding the newest text.
    SQLite::Statement q(*conn,
                        "INSERT INTO beretning (year, text) VALUES (?, ?) "
                        "ON CONFLICT(year) DO UPDATE SET text = excluded.text");
    q.bind(1, year);
    q.bind(2, text);
    q.exec();
  } catch (const std::exception& e) {
    return Error::Wrap("save beretning for year " + std::to_string(year), SqlError(e));
  }
  return Status::Ok();
}

}  // namespace korvant::store
