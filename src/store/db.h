// The database handle: a pool of SQLite connections to one file.
//
// Invariants every connection holds (checked when it is opened):
//   1. foreign_keys=ON, verified by reading the pragma back.
//   2. busy_timeout=5000 ms, so a writer that finds the file locked waits.
//   3. journal_mode=WAL and synchronous=FULL: an acknowledged write survives
//      power loss, and readers never block the writer.
// Every multi-statement write runs in a WriteTransaction (BEGIN IMMEDIATE),
// which rolls back in its destructor unless Commit() was called.
// Only src/store includes SQLite headers.
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/error.h"

namespace korvant::store {

class Db;

// A connection borrowed from the pool; returned when this goes out of scope.
class Conn {
 public:
  Conn(Db* owner, std::unique_ptr<SQLite::Database> db) : owner_(owner), db_(std::move(db)) {}
  Conn(Conn&&) = default;
  Conn& operator=(Conn&&) = delete;
  ~Conn();
  SQLite::Database& operator*() { return *db_; }
  SQLite::Database* operator->() { return db_.get(); }
  SQLite::Database& get() { return *db_; }

 private:
  Db* owner_;
  std::unique_ptr<SQLite::Database> db_;
};

class Db {
 public:
  // Opens (creating when missing) the database file and checks one connection.
  static Result<std::unique_ptr<Db>> Open(const std::string& path);

  // Borrows a connection, opening a new one when the pool is empty.
  Conn Acquire();
  const std::string& path() const { return path_; }

 private:
  friend class Conn;
  explicit Db(std::string path) : path_(std::move(path)) {}
  std::unique_ptr<SQLite::Database> OpenConnection();
  void Release(std::unique_ptr<SQLite::Database> db);

  std::string path_;
  std::mutex mu_;
  std::vector<std::unique_ptr<SQLite::Database>> idle_;
};

// BEGIN IMMEDIATE ... COMMIT, rolled back in the destructor unless committed.
class WriteTransaction {
 public:
  explicit WriteTransaction(SQLite::Database& db);
  ~WriteTransaction();
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;
  void Commit();

 private:
  SQLite::Database& db_;
  bool done_ = false;
};

// BEGIN (deferred) for reads that must see one consistent state.
class ReadTransaction {
 public:
  explicit ReadTransaction(SQLite::Database& db);
  ~ReadTransaction();
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;

 private:
  SQLite::Database& db_;
};

// Turns a SQLite exception into our Error: SQLITE_BUSY becomes kBusy.
Error SqlError(const std::exception& e);

// The database's no-rows error, recognisable by IsNoRows().
Error NoRows();

// Strict column reads: a NULL where a value is required fails, as a scan into
// a plain value does, instead of silently reading "" or 0.
Result<std::string> ColumnText(const SQLite::Statement& stmt, int index);
Result<std::int64_t> ColumnInt64(const SQLite::Statement& stmt, int index);

}  // namespace korvant::store
