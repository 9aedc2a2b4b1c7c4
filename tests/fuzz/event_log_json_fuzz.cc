// Reading a stored event-log record must never crash, whatever bytes its JSON
// columns hold: the first half of the input is the entries column, the rest
// the attachments column.
#include <SQLiteCpp/SQLiteCpp.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "store/event_log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static SQLite::Database db(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  static bool ready = [] {
    db.exec(
        "CREATE TABLE r (id TEXT, event_id TEXT, label TEXT, date TEXT, created_at TEXT, "
        "created_by TEXT, source TEXT, status TEXT, prev_hash TEXT, hash TEXT, entries BLOB, "
        "attachments BLOB)");
    return true;
  }();
  (void)ready;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string entries = bytes.substr(0, size / 2);
  std::string attachments = bytes.substr(size / 2);
  db.exec("DELETE FROM r");
  SQLite::Statement ins(db,
                        "INSERT INTO r VALUES ('event_log__AbCdEfGhIjKl', 'event__MnOpQrStUvWx', "
                        "'x', '2024-03-31T00:00:00Z', '2024-04-02T09:15:07Z', 'user', 'web form', "
                        "'posted', 'GENESIS', '', ?, ?)");
  ins.bind(1, entries.data(), static_cast<int>(entries.size()));
  ins.bind(2, attachments.data(), static_cast<int>(attachments.size()));
  ins.exec();
  SQLite::Statement row(db, "SELECT " + std::string(korvant::store::kConstructColumns) + " FROM r");
  if (row.executeStep()) {
    auto rec = korvant::store::ScanEventConstruct(row);
    (void)rec;
  }
  return 0;
}
