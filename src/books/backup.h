// The backup workbook: every bookkeeping year's events and their entries,
// the chart of accounts and the annual figures, saved on the server as
// backup/backup-<local time>.xlsx.
//
// Sheets, in order:
//   "Year <y>"  per year of YearRange, ascending (the first is the active
//               sheet). Row 1: ID, Label, Synthetic, Date. Then one row per
//               event of the year, ordered by date: identifier, label,
//               synthetic flag (boolean cell), date as YYYY-MM-DD in the
//               offset stored with it. Two empty rows, then the entries head
//               ID, EventID, AccountID, Debit, Credit, Currency (row n+4 for
//               n events), followed by every entry of those events in the
//               same order, amounts in minor units as number cells.
//   "accounts"  ID, Section, Label, Category; one text row per account.
//   "book"      Year, Revenue, ..., Tilgode; one row per year of the book:
//               the year as a number, the figures as the texts of BookData.
//
// Invariants:
//   1. The file appears whole or not at all: the workbook is written to a
//      temporary name in backup/ and renamed into place.
//   2. A failure before the save leaves no file.
#pragma once

#include "books/service.h"
#include "platform/http/message.h"

namespace korvant::books {

// The directory backups are written to, relative to the working directory.
inline constexpr std::string_view kBackupDir = "backup";

// POST "/backup": writes the workbook and answers
// {"file":"backup-....xlsx","status":"ok"}.
http::Handler Backup(ServiceHandler& s);

}  // namespace korvant::books
