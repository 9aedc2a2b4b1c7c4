/*
 * Produces the yearly report PDF and answers the Reports panel's requests. generateYearlyReport
 * rebuilds the book, gathers the year's figures, the company configuration and the stored
 * management text into string inputs for the Typst engine, and writes the PDF atomically into the
 * reports directory. The list, render and store handlers all end by rendering the report list,
 * whose rows show per year whether a file exists. Downloads read the file back with its
 * modification time for If-Modified-Since and byte ranges.
 */
#include "books/yearly_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "books/annual_figures.h"
#include "platform/decimal.h"
#include "platform/embedded.h"
#include "platform/http/byte_range.h"
#include "platform/json_writer.h"
#include "platform/log.h"
#include "platform/templates.h"
#include "platform/typst.h"
#include "store/schema.h"

namespace korvant::books {
namespace {

namespace fs = std::filesystem;

constexpr const char* kReportListTemplate = "templates/partial/report-list.html";
constexpr const char* kReportEditTemplate = "templates/forms/report-edit.html";
constexpr mode_t kReportsDirMode = 0755;
// mkstemp creates the temporary file readable by its owner only; this mode is applied before the
// rename so the finished report is readable by others.
constexpr mode_t kReportFileMode = 0644;

std::string reportFileName(std::int64_t year) {
  return "report_" + std::to_string(year) + ".pdf";
}

std::string reportPath(std::int64_t year) {
  return std::string(kReportsDir) + "/" + reportFileName(year);
}

Error systemError(const std::string& op, const std::string& path, int err) {
  return Error(op + " " + path + ": " + std::strerror(err));
}

// Creates data/reports with its missing parents.
Status makeReportsDir() {
  std::string path;
  // Creates each prefix in turn: for data/reports it tries data, then data/reports, and an
  // existing directory is not an error, so repeated renders succeed.
  for (const auto& part : fs::path(kReportsDir)) {
    path += (path.empty() ? "" : "/") + part.string();
    if (::mkdir(path.c_str(), kReportsDirMode) != 0 && errno != EEXIST) {
      return systemError("mkdir", path, errno);
    }
  }
  return Status::Ok();
}

// Writes bytes to a temporary file next to path and renames it over path.
Status writeFileAtomically(const std::string& path, const std::string& bytes) {
  // The temporary file sits in the target's own directory so the rename stays on one file system:
  // for data/reports/report_2023.pdf it is data/reports/.report_2023.pdf.XXXXXX, with the Xs
  // filled in by mkstemp.
  std::string temp = fs::path(path).parent_path().string() + "/." +
                     fs::path(path).filename().string() + ".XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return systemError("create", temp, errno);
  auto fail = [&](const std::string& op) {
    // errno is saved first because close and unlink may overwrite it before the message is built.
    const int err = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return systemError(op, temp, err);
  };
  std::size_t done = 0;
  // write may accept fewer bytes than asked, so the loop resumes at done; a call interrupted by a
  // signal is retried.
  while (done < bytes.size()) {
    ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return fail("write");
    }
    done += static_cast<std::size_t>(w);
  }
  if (::fchmod(fd, kReportFileMode) != 0) return fail("chmod");
  // Flushing before the rename keeps the report name from pointing at data not yet on disk after a
  // crash.
  if (::fsync(fd) != 0) return fail("sync");
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return systemError("close", temp, err);
  }
  // rename replaces an existing report in one step; on failure the temporary file is removed and
  // the earlier report, if any, stays.
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return systemError("rename", path, err);
  }
  return Status::Ok();
}

// The year of a request ("year"): 400 answers for a missing or bad value.
bool readYear(const http::Request& req, http::Response& res, int& year) {
  const std::string text = req.FormValue("year");
  // A false return means the error answer has already been written, so callers only return.
  if (text.empty()) {
    res.Error(400, "missing year parameter");
    return false;
  }
  auto parsed = ParseDecimalInt(text);
  if (!parsed.ok()) {
    res.Error(400, "invalid year: " + parsed.error().message());
    return false;
  }
  year = *parsed;
  return true;
}

// The report list for every year of YearRange, or an error answer.
bool renderReportList(ServiceHandler& s, http::Response& res, std::string& html) {
  TemplateDict dict("report-list");
  for (int year : s.YearRange) {
    struct stat st;
    // The NO_TEXT section appears only for a year with no rendered file whose text lookup
    // succeeded and returned an empty string.
    const bool report = ::stat(reportPath(year).c_str(), &st) == 0;
    auto text = store::RetrieveBeretning(s.db, year);
    const bool has_text = !text.ok() || !text->empty();
    TemplateDict* row = dict.AddSectionDictionary("ROWS");
    row->SetIntValue("YEAR", year);
    if (report) {
      row->ShowSection("REPORT");
    } else {
      row->ShowSection("NO_REPORT");
      if (!has_text) row->ShowSection("NO_TEXT");
    }
  }
  auto out = RenderTemplate(kReportListTemplate, dict);
  if (!out.ok()) {
    LOG_ERROR("ReportList: template parse error: {}", out.error().message());
    res.Error(500, "template error: " + out.error().message());
    return false;
  }
  html = std::move(*out);
  return true;
}

void answerReportList(ServiceHandler& s, http::Response& res) {
  std::string html;
  if (!renderReportList(s, res, html)) return;
  res.Html(std::move(html));
  res.SetHeader("Content-Type", "text/html; charset=utf-8");
}

// Serves a file's bytes with its modification time and byte ranges.
void serveFile(const http::Request& req, http::Response& res, const std::string& path,
               const struct stat& st) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buf;
  buf << in.rdbuf();
  // The whole file is read into memory before any header is set, so a read failure leaves a plain
  // 500 answer.
  if (!in.good() && !in.eof()) {
    res.Error(500, "failed to check report: read " + path + ": " + std::strerror(errno));
    return;
  }
  std::string bytes = buf.str();
  const std::string modified = http::HttpDate(st.st_mtime);
  res.SetHeader("Last-Modified", modified);
  // Only a header equal, character for character, to the formatted modification time gives 304
  // with no body; any other value, including a later date, sends the file.
  if (req.Header("If-Modified-Since") == modified) {
    res.SetHeader("Accept-Ranges", "bytes");
    res.status = 304;
    return;
  }
  http::ServeBytes(req, res, std::move(bytes));
}

}  // namespace

Result<std::string> generateYearlyReport(ServiceHandler& s, const std::function<bool()>& cancelled,
                                         int year) {
  // BuildBook runs first so the figures follow the current ledger; BookRef below then takes a
  // snapshot that stays valid while the engine runs, even if another request swaps in a new map.
  if (Status built = BuildBook(s); !built.ok()) {
    return Error::Wrap("failed to create the book", built.error());
  }
  auto text = store::RetrieveBeretning(s.db, year);
  if (!text.ok()) {
    return Error::WithCause("failed to retrieve text data: " + text.error().message(),
                            text.error());
  }

  auto book = s.BookRef();
  BookData current;
  // With no book or no entry for the year, current stays a default BookData, so the report still
  // renders with empty figures.
  if (book) {
    if (auto it = book->find(year); it != book->end()) current = it->second;
  }
  const CompanyConfig config = s.ConfigCopy();

  std::map<std::string, std::string> inputs;
  Json logged = Json::object();  // the same record, keys in declaration order
  // Each input goes both to the engine map and to a JSON object logged whole, so the log shows
  // exactly what the engine received, report text included.
  auto put = [&](const std::string& key, std::string value) {
    logged[key] = value;
    inputs[key] = std::move(value);
  };
  put("year", WriteJson(BookDataJson(current)));
  put("company", config.Name);
  put("cvr", std::to_string(config.CVR));
  put("address", config.Address);
  put("city", config.City);
  put("first", "1. jan. " + std::to_string(year));
  put("last", "31. dec. " + std::to_string(year));
  put("text", *text);
  if (book) {
    // The previous year is added only when the book holds it, so the earliest year's report has no
    // last_year key at all.
    if (auto it = book->find(year - 1); it != book->end()) {
      put("last_year", WriteJson(BookDataJson(it->second)));
    }
  }
  LOG_INFO("{}", WriteJson(logged));

  // The directory is created before rendering so the temporary file can later be made beside the
  // report.
  if (Status made = makeReportsDir(); !made.ok()) {
    return Error::Wrap("failed to create reports directory", made.error());
  }
  std::error_code ec;
  const fs::path out = fs::absolute(reportPath(year), ec);
  if (ec) return Error::Wrap("failed to resolve output path", Error(ec.message()));

  auto source = ReadEmbedded("templates/report.typ");
  if (!source) {
    return Error::Wrap("failed to read embedded template",
                       Error("open templates/report.typ: file does not exist"));
  }
  auto helper = TypstHelperPath();
  if (!helper.ok()) return Error::Wrap("failed to create typst compiler", helper.error());

  TypstRender render;
  render.template_source = *source;
  render.inputs = std::move(inputs);
  // The request's cancellation check is handed to the engine; any failed render returns before the
  // write, so an earlier PDF of the year stays in place.
  render.cancelled = cancelled;
  render.helper = *helper;
  auto pdf = RenderTypst(render);
  if (!pdf.ok()) return Error::Wrap("typst compile failed", pdf.error());

  if (Status written = writeFileAtomically(out.string(), *pdf); !written.ok()) {
    return Error::Wrap("failed to write pdf", written.error());
  }
  return out.string();
}

http::Handler ReportList(ServiceHandler& s) {
  return [&s](http::Request&, http::Response& res) { answerReportList(s, res); };
}

http::Handler RenderReport(ServiceHandler& s) {
  return [&s](http::Request& req, http::Response& res) {
    int year = 0;
    if (!readYear(req, res, year)) return;
    auto path = generateYearlyReport(s, req.is_cancelled, year);
    if (!path.ok()) {
      LOG_ERROR("RenderReport: year {}: {}", year, path.error().message());
      res.Error(500, "failed to render report for " + std::to_string(year) + ": " +
                         path.error().message());
      return;
    }
    LOG_INFO("RenderReport: wrote {}", *path);
    answerReportList(s, res);
  };
}

http::Handler DownloadReport(ServiceHandler&) {
  return [](http::Request& req, http::Response& res) {
    const std::string text = req.FormValue("year");
    if (text.empty()) {
      res.Error(400, "missing year parameter");
      return;
    }
    auto year = ParseDecimal(text);
    if (!year.ok()) {
      res.Error(400, "invalid year: " + year.error().message());
      return;
    }
    const std::string path = reportPath(*year);
    struct stat st;
    // A year without a file answers 404; any other stat failure answers 500 with the system
    // message.
    if (::stat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) {
        res.Error(404, "no report found for " + std::to_string(*year));
      } else {
        res.Error(500, std::string("failed to check report: stat ") + path + ": " +
                           std::strerror(errno));
      }
      return;
    }
    res.SetHeader("Content-Disposition", "attachment; filename=\"" + reportFileName(*year) + "\"");
    res.SetHeader("Content-Type", "application/octet-stream");
    serveFile(req, res, path, st);
  };
}

http::Handler EditBeretning(ServiceHandler& s) {
  return [&s](http::Request& req, http::Response& res) {
    int year = 0;
    if (!readYear(req, res, year)) return;
    auto text = store::RetrieveBeretning(s.db, year);
    if (!text.ok()) {
      LOG_ERROR("EditBeretning: year {}: {}", year, text.error().message());
      res.Error(500, "failed to retrieve text data: " + text.error().message());
      return;
    }
    TemplateDict dict("report-edit");
    dict.SetValue("TEXT", *text);
    dict.SetIntValue("YEAR", year);
    auto out = RenderTemplate(kReportEditTemplate, dict);
    if (!out.ok()) {
      LOG_ERROR("EditBeretning: template parse error: {}", out.error().message());
      res.Error(500, "template error: " + out.error().message());
      return;
    }
    res.Html(std::move(*out));
    res.SetHeader("Content-Type", "text/html; charset=utf-8");
  };
}

http::Handler StoreBeretning(ServiceHandler& s) {
  return [&s](http::Request& req, http::Response& res) {
    int year = 0;
    if (!readYear(req, res, year)) return;
    // Browsers send a text area's line breaks as CR LF; the report wants
    // plain line feeds.
    std::string text = req.FormValue("text");
    std::string::size_type at = 0;
    while ((at = text.find("\r\n", at)) != std::string::npos) text.erase(at, 1);
    if (Status saved = store::SaveBeretning(s.db, year, text); !saved.ok()) {
      LOG_ERROR("StoreBeretning: year {}: {}", year, saved.error().message());
      res.Error(500, "failed to store text for " + std::to_string(year) + ": " +
                         saved.error().message());
      return;
    }
    std::string list;
    // renderReportList writes its own 500 answer on failure; the text has already been saved by
    // then.
    if (!renderReportList(s, res, list)) return;
    // Wrapping the list in an hx-swap-oob element makes htmx put it into the element with id
    // reportlist, whatever the form's own target is.
    res.Html("<div id=\"reportlist\" hx-swap-oob=\"innerHTML\">" + list + "</div>");
    res.SetHeader("Content-Type", "text/html; charset=utf-8");
  };
}

}  // namespace korvant::books
