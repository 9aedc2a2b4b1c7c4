// Asset notes: the fixed assets (and other written-down items) shown in the
// notes of the annual report, with their useful life and yearly balances.
//
// Invariants:
//   1. At most one note per account (UNIQUE account_id).
//   2. A note's life spans and states are written as a whole: InsertNotes and
//      UpdateFullNotes each run in one write transaction.
//   3. A read sees one note as a whole: its row, life spans and states are
//      read in one read transaction.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/error.h"
#include "store/accounts.h"
#include "store/db.h"
#include "store/ids.h"

namespace korvant::store {

// The kind of a notes_state row (its "type" column).
enum NoteStateType : int {
  StateUltimo = 0,        // year-end balance
  StateDepreciation = 1,  // depreciation of the year
  StatePrimo = 2,         // opening balance
};

using BalanceByCurrency = std::map<Currency, UltimoBalance>;

struct NoteYear {
  BalanceByCurrency Ultimos;
  BalanceByCurrency Depreciation;
  BalanceByCurrency Primos;

  friend bool operator==(const NoteYear&, const NoteYear&) = default;
};

// The map of the given kind; any other type fails with
// "unknown note state type %d".
Result<BalanceByCurrency*> stateAccessor(NoteYear& year, NoteStateType t);

struct Note {
  NoteID ID;
  SectionName Section;
  AccountID Account;
  std::string Label;
  std::int64_t ScrapValue = 0;  // minor units
  bool FiFo = false;
  std::map<int, int> LifeSpan;           // year -> useful life in months
  std::map<int, NoteYear> YearStates;    // year -> balances

  friend bool operator==(const Note&, const Note&) = default;
};

// Creates the note with its life spans and states; a second note for the
// same account fails and leaves nothing behind.
Status InsertNotes(Db& db, const Note& note);

// Replaces the note of note.Account (created when missing) together with all
// its life spans and states. note.ID must be the stored identifier.
Status UpdateFullNotes(Db& db, const Note& note);

// UpdateFullNotes for every note in one write transaction: all are replaced
// or none. The first failure names the note's own error.
Status UpdateAllFullNotes(Db& db, const std::vector<Note>& notes);

Result<std::vector<Note>> RetrieveNotesBySection(Db& db, const SectionName& section);
Result<std::vector<Note>> RetrieveAllNotes(Db& db);
Result<Note> RetrieveNoteByID(Db& db, const NoteID& id);

}  // namespace korvant::store
