// Year-end closing: the two start-up steps that turn the rebuilt ledger into
// per-year figures.
//
// Invariants:
//   1. An ultimo is the pair of debit and credit sums of one calendar year's
//      entries per account and currency (the year taken in the offset stored
//      with the event's date); it is never carried over from earlier years.
//   2. Each step writes in one transaction: a failure or crash part-way
//      leaves the stored figures as the previous start left them.
//   3. Rows are only inserted or overwritten, never deleted: an account and
//      year that no longer occur keep their earlier sums.
//   4. Depreciation is not calculated: a note's year state records what was
//      posted on the asset account's accumulated-depreciation sibling.
#pragma once

#include "books/service.h"
#include "platform/error.h"

namespace korvant::books {

// Sums every event's entries per account, year and currency into the ultimo
// table. Start-up only, after the projection rebuild.
Status ReloadUltimos(ServiceHandler& s);

// Rewrites every note's year states for the years of YearRange from the
// ultimo table: Ultimos (asset account), Depreciation (its sibling account)
// and Primos (the asset account's Ultimos of the year before; empty for the
// first year). Start-up only, after ReloadUltimos.
Status ReloadNotes(ServiceHandler& s);

}  // namespace korvant::books
