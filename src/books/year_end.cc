/*
 * Rebuilds the stored year-end figures from the event log in two passes. ReloadUltimos sums every
 * entry into debit and credit totals per account, year and currency and writes them. ReloadNotes
 * then reads those totals back for each note's asset account and its depreciation sibling, year by
 * year across YearRange, so it only sees what the first pass wrote.
 */
#include "books/year_end.h"

#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "store/accounts.h"
#include "store/events.h"
#include "store/notes.h"
#include "store/ultimo.h"

namespace korvant::books {

Status ReloadUltimos(ServiceHandler& s) {
  auto index = store::RetrieveEvents(s.db);
  if (!index.ok()) return Error::Wrap("failed to retrieve the event", index.error());

  // (account, year) -> currency -> sums. Every event counts, synthetic or not.
  std::map<std::pair<store::AccountID, int>, std::map<store::Currency, store::UltimoBalance>>
      totals;
  // Debits and credits are summed separately, never netted: two DKK entries on account A dated in
  // 2023, one debiting 100 and one crediting 40, give A's 2023 DKK ultimo Debit 100 and Credit 40.
  for (const auto& [id, event] : index->events) {
    const int year = event.Date.Year();
    for (const store::Entry& entry : event.Entries) {
      store::UltimoBalance& sum = totals[{entry.AccountID, year}][entry.Currency];
      sum.Debit += entry.Debit;
      sum.Credit += entry.Credit;
    }
  }

  std::vector<store::Ultimo> ultimos;
  ultimos.reserve(totals.size());
  // totals is ordered by account and then year, so the rows reach InsertUltimos in that order;
  // each balance is moved out because totals is not read again.
  for (auto& [key, balance] : totals) {
    ultimos.push_back(store::Ultimo{key.first, key.second, std::move(balance)});
  }
  Status written = store::InsertUltimos(s.db, ultimos);
  if (!written.ok()) return Error::Wrap("failed to insert new ultimo", written.error());
  return Status::Ok();
}

Status ReloadNotes(ServiceHandler& s) {
  auto notes = store::RetrieveAllNotes(s.db);
  if (!notes.ok()) return Error::WithCause("Failed to retrieve all notes", notes.error());

  for (store::Note& note : *notes) {
    std::map<int, store::NoteYear> states;
    // Looked up (and created when missing) only when a year needs it, so an
    // empty year range creates no sibling account.
    std::optional<store::AccountID> sibling;
    const store::BalanceByCurrency* previous = nullptr;
    for (int year : s.YearRange) {
      auto ultimo = store::RetrieveUltimoByAccountID(s.db, note.Account, year);
      if (!ultimo.ok()) return Error::WithCause("Failed to retrieve ultimos", ultimo.error());
      if (!sibling) {
        auto found = store::AccumulatedDepreciationAccount(s.db, note.Account);
        if (!found.ok()) {
          return Error::WithCause("failed to sibling account id: " + found.error().message(),
                                  found.error());
        }
        sibling = *found;
      }
      auto depreciation = store::RetrieveUltimoByAccountID(s.db, *sibling, year);
      if (!depreciation.ok()) {
        return Error::WithCause("Failed to depreciation ultimos", depreciation.error());
      }
      // states is a std::map, whose elements keep their addresses when later years are inserted,
      // so previous can point at the prior year's Ultimos; they become this year's Primos, and the
      // range's first year keeps empty Primos.
      store::NoteYear& state = states[year];
      state.Ultimos = std::move(ultimo->Balance);
      state.Depreciation = std::move(depreciation->Balance);
      if (previous != nullptr) state.Primos = *previous;
      previous = &state.Ultimos;
    }
    note.YearStates = std::move(states);
  }

  Status written = store::UpdateAllFullNotes(s.db, *notes);
  if (!written.ok()) {
    return Error::WithCause("Failed to insert note: " + written.error().message(), written.error());
  }
  return Status::Ok();
}

}  // namespace korvant::books
