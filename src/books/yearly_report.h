// The yearly report (årsrapport): the year's figures, the company data and
// the management's report text typeset by Typst into
// data/reports/report_<year>.pdf, and the Reports panel's handlers.
//
// Invariants:
//   1. A report file is replaced whole: the PDF is written to a temporary
//      file in data/reports and renamed over report_<year>.pdf, so a reader
//      or a second render of the same year never sees mixed bytes.
//   2. A year counts as rendered exactly when its file exists.
//   3. No lock is held while the engine runs; Book and Config are read
//      through the service object's accessors.
//
// Engine input (ReportData), every value a string:
//   | key       | content                                                      |
//   |-----------|--------------------------------------------------------------|
//   | year      | JSON of the year's BookData (the empty record outside Book)   |
//   | company   | Config.Name                                                   |
//   | cvr       | Config.CVR in decimal ("0" when not configured)               |
//   | address   | Config.Address                                                |
//   | city      | Config.City                                                   |
//   | first     | "1. jan. <year>"                                              |
//   | last      | "31. dec. <year>"                                             |
//   | text      | the management's report text; "" when there is none           |
//   | last_year | JSON of the previous year's BookData; left out when Book      |
//   |           | does not hold that year                                       |
#pragma once

#include <functional>
#include <string>

#include "books/service.h"
#include "platform/error.h"
#include "platform/http/message.h"

namespace korvant::books {

// The directory of rendered reports, relative to the working directory.
inline constexpr std::string_view kReportsDir = "data/reports";

// Renders the report of year and returns the absolute path of the PDF.
// cancelled is polled while the engine runs (the request's cancellation).
Result<std::string> generateYearlyReport(ServiceHandler& s, const std::function<bool()>& cancelled,
                                         int year);

// GET "/report/list": one row per year of YearRange.
http::Handler ReportList(ServiceHandler& s);
// POST "/report/render/yearly" with "year": renders, then answers the list.
http::Handler RenderReport(ServiceHandler& s);
// GET "/report/download?year=": the PDF as an attachment.
http::Handler DownloadReport(ServiceHandler& s);

// GET "/form/ledelsesberetning?year=": the management's report editor with
// the stored text.
http::Handler EditBeretning(ServiceHandler& s);
// POST "/form/ledelsesberetning" with "year" and "text": stores the text of
// the year and answers the report list, swapped out of band into the
// Reports panel (the form itself is replaced by nothing).
http::Handler StoreBeretning(ServiceHandler& s);

}  // namespace korvant::books
