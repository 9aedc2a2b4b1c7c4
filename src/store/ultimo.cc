/*
 * Reads and writes the year-end balance rows of an account, using a connection acquired from db
 * for each call. A read adds the stored debit and credit per currency into the record's map.
 * Writes run one shared upsert statement once per currency entry, and the batch form wraps all
 * records in one write transaction. SQLite exceptions are turned into error results instead of
 * escaping.
 */
#include "store/ultimo.h"

#include <string>

namespace korvant::store {

Result<Ultimo> RetrieveUltimoByAccountID(Db& db, const AccountID& id, int year) {
  // Id and year are set before the query, so an account with no rows still comes back with them
  // and an empty map.
  Ultimo ultimo{id, year, {}};
  try {
    auto conn = db.Acquire();
    SQLite::Statement q(*conn,
                        "SELECT account_id, year, debit, credit, currency FROM ultimo "
                        "WHERE account_id = ? AND year = ?");
    q.bind(1, id.str());
    q.bind(2, year);
    // Columns 0 and 1 repeat the bound keys and are not read. Of the three that are read, the
    // first to fail, in the order debit, credit, currency, is the one reported.
    while (q.executeStep()) {
      auto debit = ColumnInt64(q, 2);
      auto credit = ColumnInt64(q, 3);
      auto currency = ColumnText(q, 4);
      const Error* failed = !debit.ok()    ? &debit.error()
                            : !credit.ok() ? &credit.error()
                            : !currency.ok() ? &currency.error()
                                             : nullptr;
      if (failed != nullptr) {
        return Error::Wrap(
            "retrieve ultimo for account " + id.str() + " in year " + std::to_string(year),
            *failed);
      }
      // operator[] creates a zero balance for a new currency and += adds to it, so with one row
      // per currency the map holds the stored figures.
      UltimoBalance& balance = ultimo.Balance[Currency(*currency)];
      balance.Debit += *debit;
      balance.Credit += *credit;
    }
  } catch (const std::exception& e) {
    return SqlError(e);
  }
  return ultimo;
}

namespace {

constexpr const char* kUpsertUltimo =
    "INSERT INTO ultimo (account_id, year, debit, credit, currency) "
    "VALUES (?, ?, ?, ?, ?) "
    "ON CONFLICT(account_id, year, currency) DO UPDATE SET "
    "debit = excluded.debit, credit = excluded.credit";

Status upsertRows(SQLite::Statement& q, const Ultimo& ultimo) {
  // The first failing currency stops the loop. Currencies written before it stay written unless an
  // outer transaction rolls them back.
  for (const auto& [currency, balance] : ultimo.Balance) {
    try {
      // Reset lets the one prepared statement run again for the next currency with fresh bindings.
      q.reset();
      q.bind(1, ultimo.AccountID.str());
      q.bind(2, ultimo.Year);
      q.bind(3, balance.Debit);
      q.bind(4, balance.Credit);
      q.bind(5, currency.str());
      q.exec();
    } catch (const std::exception& e) {
      return Error::Wrap("insert ultimo " + ultimo.AccountID.str(), SqlError(e));
    }
  }
  return Status::Ok();
}

}  // namespace

Status InsertUltimo(Db& db, const Ultimo& ultimo) {
  try {
    auto conn = db.Acquire();
    SQLite::Statement q(*conn, kUpsertUltimo);
    return upsertRows(q, ultimo);
  } catch (const std::exception& e) {
    return Error::Wrap("insert ultimo " + ultimo.AccountID.str(), SqlError(e));
  }
}

Status InsertUltimos(Db& db, const std::vector<Ultimo>& ultimos) {
  try {
    auto conn = db.Acquire();
    WriteTransaction tx(*conn);
    {
      // The statement lives in its own scope, so it is destroyed before Commit runs.
      SQLite::Statement q(*conn, kUpsertUltimo);
      for (const Ultimo& ultimo : ultimos) {
        Status s = upsertRows(q, ultimo);
        if (!s.ok()) return s;  // tx rolls back
      }
    }
    tx.Commit();
  } catch (const std::exception& e) {
    return SqlError(e);
  }
  return Status::Ok();
}

}  // namespace korvant::store
