// The attachment routes of the ledger API: download (with byte ranges),
// upload, removal, and the attachment list of one event.
#include <strings.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "platform/html.h"
#include "platform/http/byte_range.h"
#include "platform/log.h"
#include "platform/strings.h"
#include "platform/timefmt.h"
#include "posting/attachment_intake.h"
#include "posting/compression.h"
#include "posting/form_support.h"
#include "posting/ledger_api.h"
#include "store/attachments.h"

namespace korvant::posting {
namespace {

// Served as the Content-Type of the attachment table that GetAttachments builds.
constexpr std::string_view kHtmlType = "text/html; charset=utf-8";
// Compared with the lower-cased media type of a stored row, so the constant itself must stay
// lower-case for the comparison to match.
constexpr std::string_view kPDFType = "application/pdf";

// The bytes of a file, or nothing when it cannot be read.
std::optional<std::string> readFile(const std::string& path) {
  // Opened in binary mode so the bytes reach the caller unchanged, compressed or not. A missing or
  // unopenable file fails here, while an empty file yields an empty string rather than nothing.
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return std::nullopt;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Only the bad bit is tested, because reaching the end of the file is the normal end of the
  // read.
  if (in.bad())
    return std::nullopt;
  return data;
}

// The media type without parameters, lower-cased.
std::string mediaType(std::string_view type) {
  // Everything from the first ';' on is dropped and trailing spaces are trimmed, so
  // "Application/PDF ; charset=x" becomes "application/pdf". Leading spaces are kept, so "
  // application/pdf" does not match the PDF type.
  std::string out(type.substr(0, type.find(';')));
  while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back())))
    out.pop_back();
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The uploaded name inside a quoted header parameter: quotes and
// backslashes escaped, control characters (a header break) dropped.
std::string quotedFilename(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    // Bytes below 0x20 and DEL are skipped rather than escaped. A name holding a quote and a line
    // break, such as a"b then CR LF then .pdf, comes out as "a\"b.pdf" and cannot end the header
    // line. Bytes from 0x80 up pass through unchanged.
    if (u < 0x20 || u == 0x7F)
      continue;
    if (c == '"' || c == '\\')
      out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// Answers GET and HEAD for one attachment. It looks the row up by the form's id and reads the
// named file. When the stored name ends in .zst it decompresses the bytes, then hands the whole
// body to ServeBytes together with the request.
void serveAttachment(books::ServiceHandler& service, http::Request& req, http::Response& res) {
  if (!formParsable(req)) {
    res.Error(400, "failed to parse form");
    return;
  }
  auto att = store::RetrieveAttachmentFile(service.db, store::AttachmentID(req.FormValue("id")));
  if (!att.ok()) {
    // Only a missing row answers 404; any other store failure is logged and answered 500.
    if (att.error().IsNoRows()) {
      res.Error(404, "attachment not found");
    } else {
      LOG_ERROR("Attachment: {}", att.error().message());
      res.Error(500, "failed to look up attachment");
    }
    return;
  }
  // The register names the file; only files below the data directory are
  // ever served, whatever a row says.
  if (!PathBelow(att->Path, kDataDir)) {
    LOG_ERROR("Attachment: refusing path outside {}: {}", kDataDir, GoQuote(att->Path));
    res.Error(500, "failed to open attachment");
    return;
  }
  auto bytes = readFile(att->Path);
  if (!bytes) {
    res.Error(500, "failed to open attachment");
    return;
  }
  std::string body = std::move(*bytes);
  // This is the suffix that uploadAttachment appends when compression made the file smaller, so
  // the two routes must agree on it.
  if (att->Path.size() >= 4 && att->Path.compare(att->Path.size() - 4, 4, ".zst") == 0) {
    auto plain = DecompressBytes(body);
    if (!plain.ok()) {
      LOG_ERROR("Attachment: {}", plain.error().message());
      res.Error(500, "failed to decompress attachment");
      return;
    }
    body = std::move(*plain);
  }

  // The upload's declared type is served only when it is the PDF type that
  // the intake checked for; anything else (text/html, say) would let a file
  // render as a page of this site.
  const std::string type =
      mediaType(att->Type) == kPDFType ? att->Type : std::string("application/octet-stream");
  res.SetHeader("Content-Type", type);
  // Inline lets a browser show the file in place. The name comes from the upload and is passed
  // through quotedFilename.
  res.SetHeader("Content-Disposition", "inline; filename=" + quotedFilename(att->Filename));
  // Tells the browser to keep the type set above rather than guessing one from the bytes.
  res.SetHeader("X-Content-Type-Options", "nosniff");
  http::ServeBytes(req, res, std::move(body));
}

// Stores a PDF for the event named by the multipart field id. It refuses whatever CheckPDFUpload
// refuses, writes the file below service.attachmentsDir, then records the row. Because the write
// comes first, a failed write leaves no row behind.
void uploadAttachment(books::ServiceHandler& service, http::Request& req, http::Response& res) {
  if (!multipartParsable(req)) {
    res.Error(400, "failed to parse form");
    return;
  }
  store::EventID event(req.FormValue("id"));
  // An invalid event id is refused before any file is read or written.
  if (!event.Validate()) {
    res.Error(400, "invalid id");
    return;
  }
  const http::UploadedFile* file = req.File(kAttachmentField);
  if (file == nullptr) {
    res.Error(400, "no file provided");
    return;
  }
  if (auto refusal = CheckPDFUpload(*file)) {
    res.Error(refusal->status, refusal->message);
    return;
  }
  if (Status st = PrepareAttachmentDir(service.attachmentsDir); !st.ok()) {
    LOG_ERROR("Attachment: {}", st.error().message());
    res.Error(500, "failed to prepare attachment storage");
    return;
  }
  store::Attachment att;
  att.ID = store::CreateAttachmentID();
  // The stored name is the fresh attachment id plus .pdf, so the uploaded name never reaches the
  // file system; it is kept only in Filename.
  std::string name = att.ID.str() + ".pdf";
  std::string_view bytes = file->content;
  // The plain content is kept when compression fails or does not shrink the bytes, so 1000 bytes
  // that compress to 1040 are stored as 1000 under the .pdf name. bytes views either file->content
  // or *compressed, so compressed must outlive the write below.
  auto compressed = CompressBytes(file->content);
  if (compressed.ok() && compressed->size() < file->content.size()) {
    name += ".zst";
    bytes = *compressed;
  }
  att.EventID = event;
  att.Filename = file->filename;
  att.Path = AttachmentPath(service.attachmentsDir, name);
  // An upload that declares no type is recorded as kDefaultAttachmentType.
  att.Type = file->content_type.empty() ? kDefaultAttachmentType : file->content_type;
  // This route records the document's own size, whatever form is stored.
  att.Size = static_cast<std::int64_t>(file->content.size());
  att.CreatedAt = LocalTime(service.clock());
  if (Status st = WriteAttachmentFile(att.Path, bytes); !st.ok()) {
    LOG_ERROR("Attachment: {}", st.error().message());
    res.Error(500, "failed to save attachment");
    return;
  }
  if (Status st = store::InsertAttachment(service.db, att); !st.ok()) {
    // A failed insert hands the record, with the path just written, to RemoveStoredAttachment
    // before answering 500.
    RemoveStoredAttachment(att);
    res.Error(500, "failed to insert attachment: " + st.error().message());
    return;
  }
  res.status = 200;
}

void deleteAttachment(books::ServiceHandler& service, http::Request& req, http::Response& res) {
  if (!formParsable(req)) {
    res.Error(400, "failed to parse form");
    return;
  }
  store::AttachmentID id(req.FormValue("id"));
  // The store removes the file the row names; a row naming a file outside
  // the data directory must not make it delete that file.
  auto att = store::RetrieveAttachmentFile(service.db, id);
  if (att.ok() && !PathBelow(att->Path, kDataDir)) {
    LOG_ERROR("Attachment: refusing to remove path outside {}: {}", kDataDir, GoQuote(att->Path));
    res.Error(500, "failed to delete attachment: stored path is outside the data directory");
    return;
  }
  // A missing row is recognised either by the no-rows error or by the text "not found" in the
  // message, and either case answers 404.
  if (Status st = store::DeleteAttachment(service.db, id); !st.ok()) {
    const Error& e = st.error();
    if (e.IsNoRows() || e.message().find("not found") != std::string::npos) {
      res.Error(404, "attachment not found");
    } else {
      res.Error(500, "failed to delete attachment: " + e.message());
    }
    return;
  }
  res.status = 200;
}

} // namespace

// True only when path lies strictly inside root, after both are made absolute and resolved through
// existing symlinks and dot segments. With root /data, the path /data/att/x.pdf gives the relative
// path att/x.pdf and is accepted. The path /data/../etc/x resolves to /etc/x, gives ../etc/x and
// is refused. Any filesystem error also refuses.
bool PathBelow(const std::string& path, std::string_view root) {
  std::error_code ec;
  auto base = std::filesystem::weakly_canonical(std::filesystem::absolute(root, ec), ec);
  if (ec)
    return false;
  auto full = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
  if (ec)
    return false;
  auto rel = full.lexically_relative(base);
  // An empty relative path arises when the two paths cannot be related, such as different roots.
  // It is refused just like the root itself, which gives ".".
  if (rel.empty() || rel == ".")
    return false;
  return *rel.begin() != "..";
}

// Dispatches the one attachment route by method. The handler keeps a reference to service, which
// must outlive it. Any method other than GET, HEAD, POST and DELETE gets status 200 and nothing is
// done.
http::Handler Attachment(books::ServiceHandler& service) {
  return [&service](http::Request& req, http::Response& res) {
    if (req.method == "GET" || req.method == "HEAD") {
      serveAttachment(service, req, res);
    } else if (req.method == "POST") {
      uploadAttachment(service, req, res);
    } else if (req.method == "DELETE") {
      deleteAttachment(service, req, res);
    } else {
      res.status = 200;
    }
  };
}

// Builds, as HTML, the attachment table of the event named by the form field id. It holds a header
// row, one row per stored attachment with delete and view controls, and an upload form row that
// posts the event id back with the file.
http::Handler GetAttachments(books::ServiceHandler& service) {
  return [&service](http::Request& req, http::Response& res) {
    if (!formParsable(req)) {
      res.Error(400, "failed to parse form");
      return;
    }
    const std::string id = req.FormValue("id");
    auto list = store::RetrieveAttachmentByEventID(service.db, store::EventID(id));
    if (!list.ok()) {
      res.Error(500,
                "failed to retrieve attachments for event " + id + ": " + list.error().message());
      return;
    }
    // Every text cell is HTML-escaped, so names and paths from the store are shown as text.
    auto cell = [](std::string_view text) { return "<div>" + HtmlEscape(text) + "</div>"; };
    std::string out = "<div class=\"main-row attachment-view header\">" + cell("Attachment id") +
                      cell("File Name") + cell("File Type") + cell("Path") + cell("size") +
                      cell("created/logged") + cell("Actions") + "</div>\n";
    for (const store::Attachment& a : *list) {
      // The id is URL-escaped for the query string, then the whole URL is HTML-escaped for the
      // attribute. The same URL serves both the delete button and the view link.
      const std::string url = HtmlEscape("/api/attachment?id=" + UrlEscape(a.ID.str()));
      out += "<div class=\"main-row attachment-view\">" + cell(a.ID.str()) + cell(a.Filename) +
             cell(a.Type) + cell(a.Path) + cell(formatBytes(a.Size)) +
             cell(FormatTime(a.CreatedAt, kDayMonthYear)) +
             "<div><button class=\"delete-btn\" hx-delete=\"" + url +
             "\" hx-target=\"closest .main-row\" hx-swap=\"outerHTML\">delete</button> "
             "<a class=\"run-btn\" href=\"" +
             url + "\" target=\"_blank\" rel=\"noopener noreferrer\">view</a></div></div>\n";
    }
    // The form carries the event id in a hidden field named id, which uploadAttachment reads. It
    // posts multipart data, as that route's multipartParsable check requires.
    out += "<form class=\"main-row attachment-view\" hx-post=\"/api/attachment\" "
           "hx-encoding=\"multipart/form-data\" hx-target=\"closest .main-row\" "
           "hx-swap=\"outerHTML\">" +
           cell("////") + cell("////") + cell("////") +
           "<div><input type=\"hidden\" name=\"id\" value=\"" + HtmlEscape(id) +
           "\"><label>Attachment (PDF) <input type=\"file\" name=\"attachment\" "
           "accept=\"application/pdf\" required></label></div>" +
           cell("////") +
           "<div><button class=\"run-btn\" type=\"submit\">Upload</button></div></form>\n";
    res.SetHeader("Content-Type", std::string(kHtmlType));
    res.status = 200;
    res.body = std::move(out);
  };
}

} // namespace korvant::posting
