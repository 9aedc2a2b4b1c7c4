/*
 * Wraps libxlsxwriter so that callers get Status and Result values instead of raw error codes.
 * Create opens the workbook in constant-memory mode, AddSheet hands out raw worksheet pointers,
 * and the Set methods write cells through those pointers. Save closes the workbook and sets wb_ to
 * null, and from then on AddSheet and Save refuse with "workbook already saved". The destructor
 * frees only a workbook that was never saved. ColumnName is a standalone helper for naming cells.
 */
#include "platform/xlsx.h"

#include <xlsxwriter.h>

namespace korvant {
namespace {

// Turns any libxlsxwriter code other than LXW_NO_ERROR into an Error that carries the library's
// own message.
Status check(lxw_error err) {
  if (err == LXW_NO_ERROR) return Status::Ok();
  return Error(lxw_strerror(err));
}

}  // namespace

Result<std::unique_ptr<XlsxWorkbook>> XlsxWorkbook::Create(const std::string& path) {
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  lxw_workbook* wb = workbook_new_opt(path.c_str(), &options);
  if (wb == nullptr) return Error("could not create workbook " + path);
  return std::unique_ptr<XlsxWorkbook>(new XlsxWorkbook(wb));
}

XlsxWorkbook::~XlsxWorkbook() {
  // Freed without writing anything: an unsaved workbook leaves no file.
  if (wb_ != nullptr) lxw_workbook_free(wb_);
}

Result<XlsxWorkbook::Sheet> XlsxWorkbook::AddSheet(const std::string& name) {
  if (wb_ == nullptr) return Error("workbook already saved");
  // Validating first gives the library's specific reason, such as a duplicate or over-long name. A
  // bare null from workbook_add_worksheet would carry no reason.
  lxw_error invalid = workbook_validate_sheet_name(wb_, name.c_str());
  if (invalid != LXW_NO_ERROR) return Error(lxw_strerror(invalid));
  lxw_worksheet* sheet = workbook_add_worksheet(wb_, name.c_str());
  if (sheet == nullptr) return Error("could not add sheet " + name);
  return sheet;
}

Status XlsxWorkbook::SetString(Sheet sheet, std::uint32_t row, std::uint16_t col,
                               std::string_view value) {
  // The library takes a C string (and leaves the cell empty for "").
  std::string text(value);
  return check(worksheet_write_string(sheet, row, col, text.c_str(), nullptr));
}

Status XlsxWorkbook::SetNumber(Sheet sheet, std::uint32_t row, std::uint16_t col, double value) {
  return check(worksheet_write_number(sheet, row, col, value, nullptr));
}

Status XlsxWorkbook::SetBool(Sheet sheet, std::uint32_t row, std::uint16_t col, bool value) {
  return check(worksheet_write_boolean(sheet, row, col, value ? 1 : 0, nullptr));
}

void XlsxWorkbook::Activate(Sheet sheet) { worksheet_activate(sheet); }

Status XlsxWorkbook::Save() {
  if (wb_ == nullptr) return Error("workbook already saved");
  lxw_error err = workbook_close(wb_);  // writes the file and frees the workbook
  // Cleared whatever err is, because workbook_close has already released the workbook. The
  // destructor must not free it a second time.
  wb_ = nullptr;
  return check(err);
}

std::string ColumnName(int col) {
  std::string name;
  while (col > 0) {
    // Works as base 26 with no zero digit, which is why 1 is taken off before each step. Example
    // for 28: rem = 27 % 26 = 1 gives 'B' and col becomes 1; then rem = 0 gives 'A' and col
    // becomes 0, so the result is "AB". A col of zero or less gives "".
    int rem = (col - 1) % 26;
    name.insert(name.begin(), static_cast<char>('A' + rem));
    col = (col - 1) / 26;
  }
  return name;
}

}  // namespace korvant
