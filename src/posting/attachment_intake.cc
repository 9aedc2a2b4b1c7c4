/*
 * Takes PDF uploads from HTTP requests and stores each one as its own file in the service's
 * attachment directory. Every upload goes through CheckPDFUpload and then PrepareAttachmentDir
 * before any bytes reach disk. TakeFormPDF writes the raw bytes and leaves inserting the record to
 * its caller. AddAttachment may store a Zstandard-compressed form, inserts the record itself, and
 * removes the file again if the insert fails.
 */
#include "posting/attachment_intake.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/log.h"
#include "platform/timefmt.h"
#include "posting/compression.h"
#include "posting/form_support.h"

namespace korvant::posting {
namespace {

constexpr std::string_view kPDFSignature = "%PDF-";

// Builds messages such as "open /x/1.pdf: no such file or directory". The first letter of
// strerror's text is lowercased so that it reads well after the colon.
Error osError(std::string_view op, const std::string& path, int err) {
  std::string reason = std::strerror(err);
  if (!reason.empty())
    reason[0] = static_cast<char>(std::tolower(reason[0]));
  return Error(std::string(op) + " " + path + ": " + reason);
}

} // namespace

std::string_view FileExtension(std::string_view name) {
  // Scans backwards and stops at the last path separator. "a.tar.PDF" gives ".PDF", "dir.v2/file"
  // gives "" and "a." gives ".".
  for (std::size_t i = name.size(); i > 0; --i) {
    char c = name[i - 1];
    if (c == '/')
      break;
    if (c == '.')
      return name.substr(i - 1);
  }
  return {};
}

std::optional<UploadRefusal> CheckPDFUpload(const http::UploadedFile& file) {
  std::string_view ext = FileExtension(file.filename);
  // Needs exactly four bytes matching ".pdf" in any case, so ".pdfx" and names with no extension
  // are both refused.
  if (ext.size() != 4 || ::strncasecmp(ext.data(), ".pdf", 4) != 0) {
    return UploadRefusal{400, "attachment must be a PDF"};
  }
  // substr clamps the length, so content shorter than five bytes simply fails the comparison.
  if (std::string_view(file.content).substr(0, kPDFSignature.size()) != kPDFSignature) {
    return UploadRefusal{400, "attachment is not a valid PDF"};
  }
  return std::nullopt;
}

Status PrepareAttachmentDir(const std::string& dir) {
  // Each missing level is made with 0755 (like MkdirAll), not the 0777 that
  // std::filesystem would use.
  std::filesystem::path built;
  // Builds the path up one element at a time. For "/srv/att" the elements are "/", "srv" and
  // "att". The trailing empty element that lexically_normal leaves for a path ending in "/" is
  // skipped.
  for (const auto& part : std::filesystem::path(dir).lexically_normal()) {
    if (part.empty())
      continue;
    built /= part;
    if (::mkdir(built.c_str(), 0755) == 0)
      continue;
    int err = errno;
    struct stat st {};
    // An existing level counts as success only if it is a directory. An existing non-directory is
    // reported as ENOTDIR, naming the path built so far.
    if (err == EEXIST && ::stat(built.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      continue;
    return osError("mkdir", built.string(), err == EEXIST ? ENOTDIR : err);
  }
  return Status::Ok();
}

Status WriteAttachmentFile(const std::string& path, std::string_view bytes) {
  // O_EXCL makes an existing file an error instead of overwriting it. O_CLOEXEC keeps the
  // descriptor out of any child process.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0)
    return osError("open", path, errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // An interrupted write is retried. A short write moves done forward and the loop writes the
    // rest.
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      ::unlink(path.c_str());
      return osError("write", path, err);
    }
    done += static_cast<std::size_t>(n);
  }
  // The record that points at the file is committed durably; so is the file.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int err = errno;
    ::unlink(path.c_str());
    return osError("sync", path, err);
  }
  return Status::Ok();
}

std::string AttachmentPath(const std::string& dir, std::string_view name) {
  return (std::filesystem::path(dir) / std::string(name)).lexically_normal().string();
}

void RemoveStoredAttachment(const store::Attachment& att) {
  std::error_code ec;
  // The error_code overload reports failure instead of throwing, so cleanup never interrupts the
  // caller's error reply. A file that is already gone is not an error.
  std::filesystem::remove(att.Path, ec);
  if (ec)
    LOG_ERROR("failed to remove attachment file {}: {}", att.Path, ec.message());
}

bool TakeFormPDF(const http::Request& req, const books::ServiceHandler& service,
                 const store::EventID& event, http::Response& res,
                 std::optional<store::Attachment>& out) {
  // Cleared first, so out is empty on every false return and whenever there is no file part.
  out.reset();
  const http::UploadedFile* file = req.File(kAttachmentField);
  if (file == nullptr)
    return true;
  if (auto refusal = CheckPDFUpload(*file)) {
    res.Error(refusal->status, refusal->message);
    return false;
  }
  if (Status st = PrepareAttachmentDir(service.attachmentsDir); !st.ok()) {
    LOG_ERROR("attachment intake: {}", st.error().message());
    res.Error(500, "failed to prepare attachment storage");
    return false;
  }
  store::Attachment att;
  att.ID = store::CreateAttachmentID();
  att.EventID = event;
  att.Filename = file->filename;
  att.Path = AttachmentPath(service.attachmentsDir, att.ID.str() + ".pdf");
  att.Type = file->content_type.empty() ? kDefaultAttachmentType : file->content_type;
  att.Size = static_cast<std::int64_t>(file->content.size());
  att.CreatedAt = LocalTime(service.clock());
  if (Status st = WriteAttachmentFile(att.Path, file->content); !st.ok()) {
    LOG_ERROR("attachment intake: {}", st.error().message());
    res.Error(500, "failed to save attachment");
    return false;
  }
  // Size and Data both describe the uncompressed upload, because this path always stores the raw
  // form.
  att.Data = file->content;
  out = std::move(att);
  return true;
}

http::Handler AddAttachment(books::ServiceHandler& service) {
  return [&service](http::Request& req, http::Response& res) {
    if (!multipartParsable(req)) {
      res.Error(400, "failed to parse form");
      return;
    }
    store::EventID event(req.FormValue("id"));
    if (!event.Validate()) {
      res.Error(400, "invalid id");
      return;
    }
    const http::UploadedFile* file = req.File(kAttachmentField);
    if (file == nullptr) {
      res.status = 200;
      return;
    }
    if (auto refusal = CheckPDFUpload(*file)) {
      res.Error(refusal->status, refusal->message);
      return;
    }

    store::Attachment att;
    att.ID = store::CreateAttachmentID();
    if (Status st = PrepareAttachmentDir(service.attachmentsDir); !st.ok()) {
      LOG_ERROR("AddAttachment: {}", st.error().message());
      res.Error(500, "failed to prepare attachment storage");
      return;
    }
    // The compressed form only when it actually saves space; a failed
    // compression still stores the document.
    std::string name = att.ID.str() + ".pdf";
    // bytes points into compressed whenever that is smaller. compressed lives until the handler
    // returns, so the view stays valid through the write. Example: a 100000-byte PDF that
    // compresses to 80000 bytes is stored as "<id>.pdf.zst" with Size 80000.
    std::string_view bytes = file->content;
    auto compressed = CompressBytes(file->content);
    if (compressed.ok() && compressed->size() < file->content.size()) {
      name += ".zst";
      bytes = *compressed;
    } else if (!compressed.ok()) {
      LOG_WARN("AddAttachment: compression failed, storing raw: {}", compressed.error().message());
    }
    att.EventID = event;
    att.Filename = file->filename;
    att.Path = AttachmentPath(service.attachmentsDir, name);
    att.Type = file->content_type.empty() ? kDefaultAttachmentType : file->content_type;
    att.Size = static_cast<std::int64_t>(bytes.size());
    att.CreatedAt = LocalTime(service.clock());
    if (Status st = WriteAttachmentFile(att.Path, bytes); !st.ok()) {
      LOG_ERROR("AddAttachment: {}", st.error().message());
      res.Error(500, "failed to save attachment");
      return;
    }
    // The file is already on disk at this point, so a failed insert must remove it again, or it
    // would be left with no record pointing at it.
    if (Status st = store::InsertAttachment(service.db, att); !st.ok()) {
      RemoveStoredAttachment(att);
      res.Error(500, "failed to insert attachment: " + st.error().message());
      return;
    }
    res.status = 200;
  };
}

} // namespace korvant::posting
