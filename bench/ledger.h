// A generated ledger for the benchmarks: accounts in ten sections and events
// of three lines (income or cost against a bank account, with VAT), spread
// evenly over five years. Deterministic apart from the random identifiers.
#pragma once

#include <filesystem>
#include <memory>

#include "store/db.h"
#include "store/ids.h"

namespace korvant::bench {

inline constexpr int kFirstYear = 2021;
inline constexpr int kYears = 5;

// Opens (creating) a database at path with the whole schema; exits on failure.
std::unique_ptr<store::Db> OpenLedger(const std::filesystem::path& path);

// Adds an account "<section> <n>" in section; exits on failure.
store::AccountID MakeAccount(store::Db& db, const char* section, int n);

// Appends events through the event log (120 accounts); exits on failure.
void BuildLedger(store::Db& db, int events);

}  // namespace korvant::bench
