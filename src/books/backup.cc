/*
 * Serves the backup request by gathering each year's events and entries, the chart of accounts and
 * freshly rebuilt annual figures into an XLSX workbook saved under the backup directory. Year
 * sheets are written first, then accounts, then book, so sheet order follows those calls, and the
 * first sheet created is made active. Data or sheet errors answer 500 and stop, while a single
 * cell that fails is only logged by setRow. The workbook is created under a random temporary name,
 * then saved, synced and renamed to a time-stamped name. A TempFile guard deletes the temporary
 * file on every earlier return.
 */
#include "books/backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <variant>
#include <vector>

#include "books/annual_figures.h"
#include "platform/json_writer.h"
#include "platform/log.h"
#include "platform/timefmt.h"
#include "platform/xlsx.h"
#include "store/accounts.h"
#include "store/events.h"

namespace korvant::books {
namespace {

namespace fs = std::filesystem;

// Permission bits for creating the backup directory; the process umask can still clear bits from
// them.
constexpr mode_t kBackupDirMode = 0755;

using CellValue = std::variant<std::string, std::int64_t, bool>;

// Writes values into consecutive cells of row (1-based) from column A. A cell
// that cannot be written is logged and skipped; it never fails the backup.
void setRow(XlsxWorkbook& wb, XlsxWorkbook::Sheet sheet, const std::string& sheet_name,
            std::uint32_t row, const std::vector<CellValue>& values) {
  // Columns are 0-based from A and workbook rows are 0-based, hence row - 1; the log names the
  // cell with column i + 1 and the 1-based row as passed in.
  for (std::size_t i = 0; i < values.size(); ++i) {
    const auto col = static_cast<std::uint16_t>(i);
    Status st = std::visit(
        [&](const auto& v) -> Status {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::string>) {
            return wb.SetString(sheet, row - 1, col, v);
          } else if constexpr (std::is_same_v<T, bool>) {
            return wb.SetBool(sheet, row - 1, col, v);
          } else {
            // Integer values, such as entry amounts and the book's year, go in as number cells.
            return wb.SetNumber(sheet, row - 1, col, static_cast<double>(v));
          }
        },
        values[i]);
    if (!st.ok()) {
      LOG_ERROR("setRow: SetCellValue({}!{}{}) failed: {}", sheet_name,
                ColumnName(static_cast<int>(i) + 1), row, st.error().message());
    }
  }
}

// Adds the named sheet. The first sheet of the workbook stands in for the
// default sheet a new workbook starts with, hence its own message.
Result<XlsxWorkbook::Sheet> ensureSheet(XlsxWorkbook& wb, bool& first, const std::string& name) {
  // first is cleared only after a sheet was actually added; the flag only decides which error
  // message a failure gets.
  auto sheet = wb.AddSheet(name);
  if (!sheet.ok()) {
    return Error::Wrap(first ? "rename Sheet1 -> " + name : "create sheet " + name,
                       sheet.error());
  }
  first = false;
  return *sheet;
}

void writeEventsAndEntries(XlsxWorkbook& wb, XlsxWorkbook::Sheet sheet, const std::string& name,
                           const std::vector<const store::Event*>& events,
                           const store::EventIndex& index) {
  setRow(wb, sheet, name, 1, {std::string("ID"), std::string("Label"), std::string("Synthetic"),
                              std::string("Date")});
  // With n events, event rows fill 2..n+1 and row ends at n+2. Adding two puts the entries head at
  // n+4, so 3 events put it on row 7 after two empty rows.
  std::uint32_t row = 2;
  for (const store::Event* e : events) {
    setRow(wb, sheet, name, row++,
           {e->ID.str(), e->Label, e->Synthetic, FormatTime(e->Date, kDateOnly)});
  }
  row += 2;
  setRow(wb, sheet, name, row++,
         {std::string("ID"), std::string("EventID"), std::string("AccountID"),
          std::string("Debit"), std::string("Credit"), std::string("Currency")});
  for (const store::Event* e : events) {
    // An event absent from the index writes no entry rows. Entries follow the events' date order,
    // with each event's entries in the index's own order.
    auto it = index.events.find(e->ID);
    if (it == index.events.end()) continue;
    for (const store::Entry& entry : it->second.Entries) {
      setRow(wb, sheet, name, row++,
             {entry.ID.str(), entry.EventID.str(), entry.AccountID.str(), entry.Debit,
              entry.Credit, entry.Currency.str()});
    }
  }
}

void writeAccounts(XlsxWorkbook& wb, XlsxWorkbook::Sheet sheet, const std::string& name,
                   const std::vector<store::Account>& accounts) {
  setRow(wb, sheet, name, 1, {std::string("ID"), std::string("Section"), std::string("Label"),
                              std::string("Category")});
  std::uint32_t row = 2;
  for (const store::Account& a : accounts) {
    setRow(wb, sheet, name, row++, {a.ID.str(), a.Section.str(), a.Label, a.Category});
  }
}

void writeBook(XlsxWorkbook& wb, XlsxWorkbook::Sheet sheet, const std::string& name,
               const std::map<int, BookData>& book) {
  // These titles must stay in step with the values of each row below; TotalResultat and the
  // Display flags are not written.
  std::vector<CellValue> head;
  for (const char* title :
       {"Year", "Revenue", "ProductionCost", "OperationCost", "OtherRevenue",
        "OtherExternalExpenses", "StaffExpenses", "Depreciation", "FinancialIncome",
        "FinancialExpenses", "Tax", "AktiverIAlt", "Anlægsaktiver", "Omsætningsaktiver",
        "Likvide", "Tilgode"}) {
    head.emplace_back(std::string(title));
  }
  setRow(wb, sheet, name, 1, head);
  std::uint32_t row = 2;
  for (const auto& [year, d] : book) {  // std::map: ascending years
    setRow(wb, sheet, name, row++,
           {static_cast<std::int64_t>(year), d.Revenue, d.ProductionCost, d.OperationCost,
            d.OtherRevenue, d.OtherExternalExpenses, d.StaffExpenses, d.Depreciation,
            d.FinancialIncome, d.FinancialExpenses, d.Tax, d.AktiverIAlt, d.Anlægsaktiver,
            d.Omsætningsaktiver, d.Likvide, d.Tilgode});
  }
}

// The year's events ordered by date (then identifier, for equal dates).
std::vector<const store::Event*> byDate(const std::unordered_map<store::EventID, store::Event>& m) {
  // Holds pointers into m, so the result is usable only while the map passed in lives unchanged.
  // Breaking date ties by ID gives the same order on every run.
  std::vector<const store::Event*> events;
  events.reserve(m.size());
  for (const auto& entry : m) events.push_back(&entry.second);
  std::sort(events.begin(), events.end(), [](const store::Event* a, const store::Event* b) {
    if (!a->Date.Equal(b->Date)) return a->Date.Before(b->Date);
    return a->ID < b->ID;
  });
  return events;
}

Status syncFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error("open " + path + ": " + std::strerror(errno));
  // errno is saved before close, which may overwrite it.
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0) return Error("sync " + path + ": " + std::strerror(err));
  return Status::Ok();
}

// Removes the temporary file on every way out unless it was renamed.
struct TempFile {
  std::string path;
  bool kept = false;
  ~TempFile() {
    if (!kept) ::unlink(path.c_str());
  }
};

}  // namespace

http::Handler Backup(ServiceHandler& s) {
  return [&s](http::Request&, http::Response& res) {
    // The random part keeps concurrent backups from sharing a temporary file. The file lies in the
    // same directory as the final one, so the rename stays within one filesystem, where it
    // replaces atomically.
    TempFile temp{std::string(kBackupDir) + "/.backup-" + randomID() + ".xlsx.tmp"};
    auto created = XlsxWorkbook::Create(temp.path);
    if (!created.ok()) {
      LOG_ERROR("Backup: create error: {}", created.error().message());
      res.Error(500, "could not create workbook: " + created.error().message());
      return;
    }
    // wb refers into created, which stays in scope for the whole handler.
    XlsxWorkbook& wb = **created;
    bool first = true;
    std::optional<XlsxWorkbook::Sheet> first_sheet;

    // This is only logged; without years the accounts sheet becomes the first and active one.
    if (s.YearRange.empty()) {
      LOG_INFO("Backup: no year databases loaded, s.yearsdbs is empty");
    }
    // Filled lazily on the first year, so an empty YearRange skips the full read.
    std::optional<store::EventIndex> index;
    for (int year : s.YearRange) {
      auto events = store::RetrieveEventsByYear(s.db, year);
      if (!events.ok()) {
        LOG_ERROR("Backup: RetrieveEvents({}) error: {}", year, events.error().message());
        res.Error(500, "failed to retrieve events for " + std::to_string(year) + ": " +
                           events.error().message());
        return;
      }
      if (!index) {
        // One read of every event's lines serves all year sheets.
        auto all = store::RetrieveEvents(s.db);
        if (!all.ok()) {
          LOG_ERROR("Backup: RetrieveEvents error: {}", all.error().message());
          res.Error(500, "failed to retrieve entries: " + all.error().message());
          return;
        }
        index = std::move(*all);
      }
      const std::string name = "Year " + std::to_string(year);
      auto sheet = ensureSheet(wb, first, name);
      if (!sheet.ok()) {
        LOG_ERROR("Backup: ensureSheet({}) error: {}", name, sheet.error().message());
        res.Error(500, "could not create sheet: " + sheet.error().message());
        return;
      }
      // The first year sheet is the one activated before saving.
      if (!first_sheet) first_sheet = *sheet;
      writeEventsAndEntries(wb, *sheet, name, byDate(*events), *index);
    }

    auto accounts = store::RetrieveALLAccounts(s.db);
    if (!accounts.ok()) {
      LOG_ERROR("Backup: RetrieveALLAccounts error: {}", accounts.error().message());
      res.Error(500, "failed to retrieve accounts: " + accounts.error().message());
      return;
    }
    auto accounts_sheet = ensureSheet(wb, first, "accounts");
    if (!accounts_sheet.ok()) {
      LOG_ERROR("Backup: ensureSheet(accounts) error: {}", accounts_sheet.error().message());
      res.Error(500, "could not create accounts sheet: " + accounts_sheet.error().message());
      return;
    }
    if (!first_sheet) first_sheet = *accounts_sheet;
    writeAccounts(wb, *accounts_sheet, "accounts", *accounts);

    // BuildBook also replaces the service's Book as a side effect. If it fails, the backup stops
    // with no file and the earlier Book stays.
    if (Status built = BuildBook(s); !built.ok()) {
      LOG_ERROR("Backup: BuildBook error: {}", built.error().message());
      res.Error(500, "failed to build/reload book data: " + built.error().message());
      return;
    }
    auto book_sheet = ensureSheet(wb, first, "book");
    if (!book_sheet.ok()) {
      LOG_ERROR("Backup: ensureSheet(book) error: {}", book_sheet.error().message());
      res.Error(500, "could not create book sheet: " + book_sheet.error().message());
      return;
    }
    auto book = s.BookRef();
    // A null Book gives a sheet with only its head row.
    writeBook(wb, *book_sheet, "book", book ? *book : std::map<int, BookData>{});

    wb.Activate(*first_sheet);

    const std::string file =
        "backup-" + FormatTime(LocalTime(s.clock()), "2006-01-02-150405") + ".xlsx";
    const std::string path = std::string(kBackupDir) + "/" + file;
    // An existing directory is accepted; any other mkdir failure ends the request before the save.
    if (::mkdir(std::string(kBackupDir).c_str(), kBackupDirMode) != 0 && errno != EEXIST) {
      std::string reason = "mkdir " + std::string(kBackupDir) + ": " + std::strerror(errno);
      LOG_ERROR("Backup: mkdir error: {}", reason);
      res.Error(500, "could not create backup directory: " + reason);
      return;
    }

    // Save, fsync and rename run in that order, each only if the previous step succeeded. The sync
    // before the rename means the data is flushed before the final name appears.
    Status saved = wb.Save();
    if (saved.ok()) saved = syncFile(temp.path);
    if (saved.ok() && ::rename(temp.path.c_str(), path.c_str()) != 0) {
      saved = Error("rename " + path + ": " + std::strerror(errno));
    }
    if (!saved.ok()) {
      LOG_ERROR("Backup: save error: {}", saved.error().message());
      res.Error(500, "could not save backup: " + saved.error().message());
      return;
    }
    // After the rename the temporary path names nothing; setting kept skips the guard's unlink.
    temp.kept = true;

    std::error_code ec;
    // The absolute form is only for the log; if it cannot be resolved, the relative path is logged
    // instead.
    const fs::path absolute = fs::absolute(path, ec);
    LOG_INFO("Backup: wrote {}", ec ? path : absolute.string());

    Json answer = Json::object();
    // Only the file name, not the directory, goes back to the client.
    answer["file"] = file;
    answer["status"] = "ok";
    res.status = 200;
    res.SetHeader("Content-Type", "application/json");
    res.body = WriteJson(answer) + "\n";
  };
}

}  // namespace korvant::books
