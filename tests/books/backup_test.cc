/*
 * Tests the backup handler end to end. The fixture posts events, runs the handler in a working
 * directory of its own, and reads the saved workbook back with a Python openpyxl script into JSON
 * whose cells carry both a type name and a value. The checks cover the answer body, the sheet
 * order, the active sheet, each sheet's row layout and cell types, an empty year range, and that a
 * failure before saving leaves no workbook behind.
 */
#include "books/backup.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "books/year_end.h"
#include "books_fixture.h"

namespace korvant::books {
namespace {

namespace fs = std::filesystem;
using testing::BooksTest;
using testing::Line;
using testing::Record;

// Reads a workbook with openpyxl (Debian's, under /usr/bin/python3) into
// {"sheets": [...], "active": i, "cells": {sheet: [[value or null, ...], ...]}};
// every value is {"t": type name, "v": value} so text "1" and number 1 differ.
constexpr const char* kReader = R"py(
import json, sys
import openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
out = {"sheets": wb.sheetnames, "active": wb.index(wb.active), "cells": {}}
for ws in wb.worksheets:
    rows = []
    for row in ws.iter_rows(min_row=1, max_row=ws.max_row):
        rows.append([None if c.value is None else {"t": type(c.value).__name__, "v": c.value}
                     for c in row])
    out["cells"][ws.title] = rows
print(json.dumps(out))
)py";

// Writes the reader script into dir and runs it through popen with stderr merged into the captured
// output. When that output is not JSON, the test records it as a failure and returns an empty
// object, so later checks fail instead of throwing.
nlohmann::json ReadWorkbook(const fs::path& dir, const fs::path& xlsx) {
  const fs::path script = dir / "read_xlsx.py";
  korvant::testing::WriteFile(script, kReader);
  std::string cmd = "/usr/bin/python3 '" + script.string() + "' '" + xlsx.string() + "' 2>&1";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  try {
    return nlohmann::json::parse(out);
  } catch (const std::exception&) {
    ADD_FAILURE() << "reader failed: " << out;
    return nlohmann::json::object();
  }
}

// These match the reader's {"t", "v"} cells, using Python's type names str, int and bool.
nlohmann::json Str(const std::string& v) { return {{"t", "str"}, {"v", v}}; }
nlohmann::json Num(std::int64_t v) { return {{"t", "int"}, {"v", v}}; }
nlohmann::json Boolean(bool v) { return {{"t", "bool"}, {"v", v}}; }

class BackupTest : public BooksTest {
 protected:
  // The handler writes to a relative backup directory, so the working directory is moved into
  // work_ for the length of the test.
  void SetUp() override {
    BooksTest::SetUp();
    work_ = dir_.path() / "work";
    fs::create_directories(work_);
    cwd_ = std::make_unique<korvant::testing::ScopedCwd>(work_);
  }
  // Destroys the ScopedCwd made in SetUp.
  void TearDown() override { cwd_.reset(); }

  // Runs the handler; returns the answer and the workbook it names.
  std::pair<http::Response, nlohmann::json> Run() {
    http::Request req;
    req.method = "POST";
    http::Response res;
    Backup(service())(req, res);
    nlohmann::json book = nlohmann::json::object();
    // The workbook is read only on 200, using the file name from the JSON answer; on any other
    // status the workbook stays an empty object.
    if (res.status == 200) {
      auto answer = nlohmann::json::parse(res.body);
      book = ReadWorkbook(dir_.path(), work_ / "backup" / answer["file"].get<std::string>());
    }
    return {res, book};
  }

  fs::path work_;
  std::unique_ptr<korvant::testing::ScopedCwd> cwd_;
};

TEST_F(BackupTest, WorkbookHoldsYearsAccountsAndFigures) {
  // The fixed clock gives the stamp in the file name, backup-2025-02-03-040506.xlsx.
  SetNow("2025-02-03T04:05:06Z");
  auto staff = Account("StaffExpenses", "løn");
  auto bank = Account("LiquiedAssets", "bank");
  // Posted out of date order; the sheet lists them by date.
  auto march = Post("2024-03-01T00:00:00Z", {Line(staff.str(), 250000, 0), Line(bank.str(), 0, 250000)},
                    "salary");
  // This is 2024-01-14T22:00Z in UTC, yet it sorts first and is dated 2024-01-15 on the sheet.
  auto jan = Post("2024-01-15T00:00:00+02:00", {Line(bank.str(), 700, 0)}, "interest");
  // Built with Record and appended directly with SourceInfo "system", so its Synthetic cell is
  // true.
  auto synthetic = Record(store::CreateEventID().str(), {Line(bank.str(), 0, 5)}, "fee",
                          "2024-02-10T00:00:00Z");
  synthetic.SourceInfo = "system";
  const store::EventID feb = synthetic.EventID;
  Append(synthetic);
  // Neither 2023 nor 2025 has events, so they test the empty layout.
  service().YearRange = {2023, 2024, 2025};
  ASSERT_TRUE(ReloadUltimos(service()).ok());

  auto [res, wb] = Run();
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.Header("Content-Type"), "application/json");
  EXPECT_EQ(res.body, "{\"file\":\"backup-2025-02-03-040506.xlsx\",\"status\":\"ok\"}\n");
  // Only the workbook is in the directory: the temporary name was renamed.
  EXPECT_EQ(std::distance(fs::directory_iterator(work_ / "backup"), fs::directory_iterator()), 1);

  // One sheet per year in range order, then accounts and book, with the first sheet active.
  EXPECT_EQ(wb["sheets"], nlohmann::json({"Year 2023", "Year 2024", "Year 2025", "accounts",
                                          "book"}));
  EXPECT_EQ(wb["active"], 0);

  // The reader pads every row to the sheet's six columns.
  const nlohmann::json events_head = {Str("ID"),   Str("Label"), Str("Synthetic"),
                                      Str("Date"), nullptr,      nullptr};
  const nlohmann::json entries_head = {Str("ID"),    Str("EventID"), Str("AccountID"),
                                       Str("Debit"), Str("Credit"),  Str("Currency")};
  // A year without events: the entries head in row 4.
  const auto& y2023 = wb["cells"]["Year 2023"];
  // Events head in row 1, no events, two empty rows, then the entries head in row 4.
  ASSERT_EQ(y2023.size(), 4u) << y2023;
  EXPECT_EQ(y2023[0], events_head);
  EXPECT_EQ(y2023[3], entries_head);

  // Three events: rows 2-4 by date, rows 5-6 empty, entries head in row 7,
  // then each event's lines in the same order, amounts as numbers.
  const auto& y2024 = wb["cells"]["Year 2024"];
  // 1 head + 3 events + 2 empty + 1 entries head + 4 lines (one each for jan and feb, two for
  // march) = 11 rows.
  ASSERT_EQ(y2024.size(), 11u) << y2024;
  EXPECT_EQ(y2024[0], events_head);
  EXPECT_EQ(y2024[1][0], Str(jan.str()));
  EXPECT_EQ(y2024[1][1], Str("interest"));
  EXPECT_EQ(y2024[1][2], Boolean(false));
  EXPECT_EQ(y2024[1][3], Str("2024-01-15"));  // in its own offset
  EXPECT_EQ(y2024[2][0], Str(feb.str()));
  EXPECT_EQ(y2024[2][2], Boolean(true));
  EXPECT_EQ(y2024[3][0], Str(march.str()));
  for (int r : {4, 5}) {
    for (const auto& cell : y2024[r]) EXPECT_TRUE(cell.is_null()) << "row " << r + 1;
  }
  EXPECT_EQ(y2024[6], entries_head);
  EXPECT_EQ(y2024[7][1], Str(jan.str()));
  EXPECT_EQ(y2024[7][2], Str(bank.str()));
  EXPECT_EQ(y2024[7][3], Num(700));
  EXPECT_EQ(y2024[7][4], Num(0));
  EXPECT_EQ(y2024[7][5], Str("DKK"));
  EXPECT_EQ(y2024[8][1], Str(feb.str()));
  EXPECT_EQ(y2024[9][1], Str(march.str()));
  EXPECT_EQ(y2024[10][1], Str(march.str()));

  const auto& accounts = wb["cells"]["accounts"];
  // The head plus the two accounts made above.
  ASSERT_EQ(accounts.size(), 3u) << accounts;
  EXPECT_EQ(accounts[0],
            nlohmann::json({Str("ID"), Str("Section"), Str("Label"), Str("Category")}));

  const auto& book = wb["cells"]["book"];
  // The head plus one row for each of the three years; row 2 is 2023. Year is a number, while the
  // figures are stored as text.
  ASSERT_EQ(book.size(), 4u) << book;
  EXPECT_EQ(book[0][0], Str("Year"));
  EXPECT_EQ(book[0][12], Str("Anlægsaktiver"));
  EXPECT_EQ(book[0][15], Str("Tilgode"));
  EXPECT_EQ(book[2][0], Num(2024));
  EXPECT_EQ(book[2][6], Str("(2.500)"));  // StaffExpenses, as text
  // 700 - 250000 - 5 = -249305 minor units, truncated to 2.493 in parentheses.
  EXPECT_EQ(book[2][14], Str("(2.493)"));  // Likvide: 7 - 2500 kroner and 5 øre
  EXPECT_EQ(book[3][0], Num(2025));
}

TEST_F(BackupTest, EmptyYearRangeStartsWithAccounts) {
  // With no years the workbook has only accounts and book: book holds just its head, and accounts
  // holds the head and one account.
  service().YearRange = {};
  Account("Revenue");
  auto [res, wb] = Run();
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(wb["sheets"], nlohmann::json({"accounts", "book"}));
  EXPECT_EQ(wb["active"], 0);
  EXPECT_EQ(wb["cells"]["book"].size(), 1u);
  EXPECT_EQ(wb["cells"]["accounts"].size(), 2u);
}

TEST_F(BackupTest, FailureBeforeTheSaveLeavesNoFile) {
  service().YearRange = {2024};
  // With the accounts table gone the handler answers 500 before saving, so the backup directory is
  // absent or empty.
  Exec("DROP TABLE accounts");
  auto [res, wb] = Run();
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body.rfind("failed to retrieve accounts: ", 0), 0u) << res.body;
  EXPECT_TRUE(!fs::exists(work_ / "backup") || fs::is_empty(work_ / "backup"));
}

}  // namespace
}  // namespace korvant::books
