// The database file and its schema.
//
// Invariants:
//   1. Every statement is "IF NOT EXISTS": starting on an existing database
//      keeps its tables and rows unchanged (there is no migration).
//   2. event_account_sums always equals the sums of the entries rows with the
//      same event, account and currency; two triggers on entries keep it so.
//      Only the start-up rebuild writes the table directly: it sets the
//      triggers aside, refills the sums from the lines in one statement and
//      restores the triggers, all in its one transaction.
//   3. chain_state holds at most one row (id = 1).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "store/db.h"

namespace korvant::store {

// The five batches of table definitions, in the order they are executed.
struct SchemaBatch {
  std::string_view sql;
  std::string_view failure;  // the failure message, followed directly by the cause
};
extern const SchemaBatch kSchemaBatches[5];

// Runs the five batches. The error text is the batch's failure message
// followed directly (no space) by the cause's text.
Status CreateSchema(Db& db);

// Creates data_dir (0755, with parents), opens data_dir/app.db, checks the
// connection, creates the schema and prints "Tables ready" on stdout. On
// failure the error's message is the fatal start-up line.
Result<std::unique_ptr<Db>> InitDB(const std::string& data_dir = "data");

// The management-report text of a year; "" without error when there is none.
Result<std::string> RetrieveBeretning(Db& db, int year);
// Stores the management-report text of a year (one row per year, replaced).
Status SaveBeretning(Db& db, int year, const std::string& text);

}  // namespace korvant::store
