// PDF attachments taken from uploads, and their on-disk form.
//
// Stored form of an attachment file, in the service's attachment directory
// (created 0755 on demand), one file per attachment, written 0644:
//   | form       | file name               | content                        |
//   |------------|-------------------------|--------------------------------|
//   | raw        | <attachment id>.pdf     | the uploaded bytes unchanged   |
//   | compressed | <attachment id>.pdf.zst | one Zstandard frame of them    |
// A reader decides by the stored path alone: ".zst" is decompressed.
//
// Invariants:
//   1. Every upload passes the same checks in the same order before anything
//      is written: a file part, a ".pdf" extension (any case), content
//      starting with "%PDF-".
//   2. A written file either ends up registered or is removed again: no
//      orphan file is left by a failed insert.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "books/service.h"
#include "platform/http/message.h"
#include "store/attachments.h"
#include "store/ids.h"

namespace korvant::posting {

// The file part every upload uses.
inline constexpr const char* kAttachmentField = "attachment";
// Content type recorded when the part declares none.
inline constexpr const char* kDefaultAttachmentType = "application/pdf";

// A refused upload: the HTTP status and the plain-text message to answer.
struct UploadRefusal {
  int status = 400;
  std::string message;
};

// Checks an uploaded file: ".pdf" extension in any case ("attachment must be
// a PDF"), then the content's "%PDF-" signature ("attachment is not a valid
// PDF").
std::optional<UploadRefusal> CheckPDFUpload(const http::UploadedFile& file);

// The extension of the last path element of name, dot included ("" if none).
std::string_view FileExtension(std::string_view name);

// Creates the attachment directory (0755) when missing.
Status PrepareAttachmentDir(const std::string& dir);

// Writes bytes to path with permissions 0644, replacing nothing: a file that
// already exists is an error.
Status WriteAttachmentFile(const std::string& path, std::string_view bytes);

// dir joined with name.
std::string AttachmentPath(const std::string& dir, std::string_view name);

// Removes the file of an attachment whose record could not be stored.
void RemoveStoredAttachment(const store::Attachment& att);

// The optional PDF of an event form ("attachment"): checked, written raw
// under "<new id>.pdf" and returned as the record for the event's Attachments
// (Data holds the bytes, Size their count). out stays empty without a file
// part. On a refusal the error is answered on res and false is returned.
// When the event insert then fails, the caller removes the file with
// RemoveStoredAttachment.
bool TakeFormPDF(const http::Request& req, const books::ServiceHandler& service,
                 const store::EventID& event, http::Response& res,
                 std::optional<store::Attachment>& out);

// "POST /form/add-attachment": adds a PDF to an existing event, compressed
// when that makes it smaller.
http::Handler AddAttachment(books::ServiceHandler& service);

} // namespace korvant::posting
