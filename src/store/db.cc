/*
 * Implements the connection pool and its helpers. Db::Open builds the pool and checks one
 * connection. Acquire hands out an idle connection or opens a new one, and Conn's destructor calls
 * Release to put it back. OpenConnection configures every connection before first use. The
 * transaction classes issue BEGIN, COMMIT and ROLLBACK on a connection the caller holds. SqlError,
 * NoRows and the column readers turn SQLite outcomes into Error values. The idle list, guarded by
 * mu_, is the only shared state.
 */
#include "store/db.h"

#include <sqlite3.h>

namespace korvant::store {

namespace {
constexpr int kBusyTimeoutMs = 5000;  // a writer that finds the file locked waits this long
}

Conn::~Conn() {
  // A moved-from Conn has an empty db_, so only the live one returns the connection.
  if (db_ && owner_) owner_->Release(std::move(db_));
}

Result<std::unique_ptr<Db>> Db::Open(const std::string& path) {
  // The constructor is private, so plain new is used instead of make_unique.
  std::unique_ptr<Db> db(new Db(path));
  try {
    auto conn = db->OpenConnection();
    conn->exec("SELECT 1");  // the ping
    // The checked connection becomes the pool's first idle entry.
    db->Release(std::move(conn));
  } catch (const std::exception& e) {
    return SqlError(e);
  }
  return db;
}

// This throws on any failure. Open catches the exception, but Acquire lets it propagate to its
// caller.
std::unique_ptr<SQLite::Database> Db::OpenConnection() {
  auto conn = std::make_unique<SQLite::Database>(
      path_, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_FULLMUTEX);
  conn->setBusyTimeout(kBusyTimeoutMs);
  conn->exec("PRAGMA foreign_keys = ON");
  if (conn->execAndGet("PRAGMA foreign_keys").getInt() != 1) {
    throw SQLite::Exception("foreign keys could not be enabled", SQLITE_ERROR);
  }
  conn->execAndGet("PRAGMA journal_mode = WAL");
  conn->exec("PRAGMA synchronous = FULL");
  return conn;
}

Conn Db::Acquire() {
  {
    // The lock covers only the pop. Opening a new connection happens outside it, so other callers
    // are not blocked. The pool has no upper size.
    std::lock_guard<std::mutex> lock(mu_);
    if (!idle_.empty()) {
      auto conn = std::move(idle_.back());
      idle_.pop_back();
      return Conn(this, std::move(conn));
    }
  }
  return Conn(this, OpenConnection());
}

void Db::Release(std::unique_ptr<SQLite::Database> db) {
  // A connection left inside a transaction (an exception mid-way) is closed
  // rather than handed to the next caller.
  if (sqlite3_get_autocommit(db->getHandle()) == 0) return;
  std::lock_guard<std::mutex> lock(mu_);
  idle_.push_back(std::move(db));
}

// IMMEDIATE takes the write lock at BEGIN, so a lock conflict surfaces here, after the busy
// timeout, rather than at the first write.
WriteTransaction::WriteTransaction(SQLite::Database& db) : db_(db) { db_.exec("BEGIN IMMEDIATE"); }

WriteTransaction::~WriteTransaction() {
  if (!done_) {
    try {
      db_.exec("ROLLBACK");
    } catch (...) {  // a failed rollback leaves the connection to be discarded
    }
  }
}

// done_ is set only after COMMIT succeeds; if COMMIT throws, the destructor still rolls back.
void WriteTransaction::Commit() {
  db_.exec("COMMIT");
  done_ = true;
}

ReadTransaction::ReadTransaction(SQLite::Database& db) : db_(db) { db_.exec("BEGIN"); }

ReadTransaction::~ReadTransaction() {
  try {
    // A read transaction has nothing to write, so COMMIT just ends it. Errors are swallowed
    // because a destructor must not throw.
    db_.exec("COMMIT");
  } catch (...) {
  }
}

Error SqlError(const std::exception& e) {
  if (const auto* se = dynamic_cast<const SQLite::Exception*>(&e)) {
    // The mask strips the extended code down to the primary one. For example, SQLITE_BUSY_SNAPSHOT
    // (517, 0x205) becomes 5, SQLITE_BUSY.
    int code = se->getErrorCode() & 0xff;
    if (code == SQLITE_BUSY || code == SQLITE_LOCKED) return Error(se->what(), ErrorCode::kBusy);
  }
  return Error(e.what());
}

Error NoRows() { return Error("sql: no rows in result set", ErrorCode::kNoRows); }

namespace {
Error nullColumn(const SQLite::Statement& stmt, int index, const char* type) {
  return Error("sql: Scan error on column index " + std::to_string(index) + ", name \"" +
               stmt.getColumnName(index) + "\": converting NULL to " + type + " is unsupported");
}
}  // namespace

Result<std::string> ColumnText(const SQLite::Statement& stmt, int index) {
  SQLite::Column column = stmt.getColumn(index);
  // NULL is checked before getString, which would otherwise return an empty string.
  if (column.isNull()) return nullColumn(stmt, index, "string");
  return column.getString();
}

Result<std::int64_t> ColumnInt64(const SQLite::Statement& stmt, int index) {
  SQLite::Column column = stmt.getColumn(index);
  if (column.isNull()) return nullColumn(stmt, index, "int64");
  return column.getInt64();
}

}  // namespace korvant::store
