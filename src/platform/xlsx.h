// A thin wrapper over libxlsxwriter: a workbook built sheet by sheet and row
// by row, saved once to a path.
//
// Invariants:
//   1. Rows are written in ascending order within a sheet (the workbook runs
//      in constant-memory mode: finished rows go to a temporary file, so a
//      sheet of hundreds of thousands of rows does not live in memory).
//   2. Nothing is written to the path before Save(); a workbook dropped
//      without Save() leaves no file.
//   3. Strings are stored inline, numbers as numbers, booleans as boolean
//      cells.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/error.h"

struct lxw_workbook;
struct lxw_worksheet;

namespace korvant {

class XlsxWorkbook {
 public:
  // A workbook that Save() will write to path.
  static Result<std::unique_ptr<XlsxWorkbook>> Create(const std::string& path);
  ~XlsxWorkbook();
  XlsxWorkbook(const XlsxWorkbook&) = delete;
  XlsxWorkbook& operator=(const XlsxWorkbook&) = delete;

  using Sheet = lxw_worksheet*;

  // Adds a sheet at the end; a name that is taken or not allowed fails.
  Result<Sheet> AddSheet(const std::string& name);
  // Cells by zero-based row and column.
  Status SetString(Sheet sheet, std::uint32_t row, std::uint16_t col, std::string_view value);
  Status SetNumber(Sheet sheet, std::uint32_t row, std::uint16_t col, double value);
  Status SetBool(Sheet sheet, std::uint32_t row, std::uint16_t col, bool value);
  // The sheet shown when the file is opened.
  void Activate(Sheet sheet);

  // Writes the file; the workbook is finished afterwards, whatever the result.
  Status Save();

 private:
  explicit XlsxWorkbook(lxw_workbook* wb) : wb_(wb) {}
  lxw_workbook* wb_;
};

// "A" for 1, "Z" for 26, "AA" for 27; a cell is named by it and the row
// number ("AA7").
std::string ColumnName(int col);

}  // namespace korvant
