// Year-end (ultimo) balances: per account, year and currency the debit and
// credit totals of that calendar year, as the year-end closing computed them.
// One row per account, year and currency (UNIQUE); writes overwrite.
#pragma once

#include <map>
#include <vector>

#include "platform/error.h"
#include "store/accounts.h"
#include "store/db.h"
#include "store/ids.h"

namespace korvant::store {

struct Ultimo {
  store::AccountID AccountID;
  int Year = 0;
  std::map<Currency, UltimoBalance> Balance;

  friend bool operator==(const Ultimo&, const Ultimo&) = default;
};

// The stored balances of an account for a year; no rows give an empty
// Balance and no error.
Result<Ultimo> RetrieveUltimoByAccountID(Db& db, const AccountID& id, int year);

// Inserts or overwrites one row per currency of the map, one statement each;
// currencies not in the map keep their rows.
Status InsertUltimo(Db& db, const Ultimo& ultimo);

// InsertUltimo for every record, all in one write transaction: either every
// row is written or none (the year-end closing must not stop half-way).
Status InsertUltimos(Db& db, const std::vector<Ultimo>& ultimos);

}  // namespace korvant::store
