// Taking PDF uploads: the checks, the stored form (raw or Zstandard), the
// recorded sizes, and that no file outlives a failed record insert.
#include "posting/attachment_intake.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "posting/compression.h"
#include "posting_fixture.h"
#include "store/attachments.h"

namespace korvant::posting {
namespace {

namespace fs = std::filesystem;

// A PDF that compresses well, and one that cannot shrink.
std::string compressiblePDF() {
  // Four hundred copies of the same object line make the body highly redundant, so Zstandard
  // output is far smaller than the input and the intake keeps the compressed form.
  std::string s = "%PDF-1.7\n";
  for (int i = 0; i < 400; ++i)
    s += "1 0 obj << /Type /Page /Contents 2 0 R >> endobj\n";
  return s;
}
std::string incompressiblePDF() {
  // The fixed seed gives the same 4096 random bytes on every run, so the store-raw outcome is
  // reproducible; the "%PDF-1.4" prefix gets them past the signature check while leaving
  // compression nothing to remove.
  std::mt19937 gen(7);
  std::string s = "%PDF-1.4\n";
  for (int i = 0; i < 4096; ++i)
    s += static_cast<char>(gen() & 0xFF);
  return s;
}

// The helpers inspect both places an upload can end up: the files under data/attachment and the
// rows in the attachment register.
class IntakeTest : public testing::PostingTest {
public:
  // Returns an empty list when data/attachment does not exist yet, so "nothing was written" holds
  // whether or not the intake ever created the directory.
  std::vector<fs::path> StoredFiles() {
    std::vector<fs::path> out;
    if (!fs::exists("data/attachment"))
      return out;
    for (const auto& e : fs::directory_iterator("data/attachment"))
      out.push_back(e.path());
    return out;
  }
  // A failed lookup records a test failure and yields an empty list, so callers' size checks fail
  // instead of dereferencing an error.
  std::vector<store::Attachment> Registered(const store::EventID& ev) {
    auto list = store::RetrieveAttachmentByEventID(*db_, ev);
    EXPECT_TRUE(list.ok());
    return list.ok() ? *list : std::vector<store::Attachment>{};
  }
};

TEST_F(IntakeTest, UploadChecks) {
  const store::EventID ev = AddEvent("Office chairs", "2025-03-05T00:00:00Z");
  struct Case {
    const char* name;
    http::Request req;
    int status;
    std::string body;
  };
  // Built by hand because Multipart only produces multipart bodies; a url-encoded POST with a
  // valid id must still be refused as unparseable.
  http::Request urlencoded;
  urlencoded.method = "POST";
  urlencoded.headers.emplace("Content-Type", "application/x-www-form-urlencoded");
  urlencoded.form.emplace("id", ev.str());
  // A missing file part, or a text part named "attachment", is not an upload and answers 200 with
  // an empty body. Only the last path element's extension counts. Content must start with "%PDF-1"
  // at byte 0.
  const Case cases[] = {
      {"not multipart", urlencoded, 400, "failed to parse form\n"},
      {"bad event id", Multipart({{"id", "event_x"}}, "attachment", "a.pdf", "%PDF-1"), 400,
       "invalid id\n"},
      {"no file part", Multipart({{"id", ev.str()}}), 200, ""},
      {"text part named attachment is no file",
       Multipart({{"id", ev.str()}, {"attachment", "%PDF-1"}}), 200, ""},
      {"double extension", Multipart({{"id", ev.str()}}, "attachment", "a.pdf.txt", "%PDF-1"), 400,
       "attachment must be a PDF\n"},
      {"no extension", Multipart({{"id", ev.str()}}, "attachment", "pdf", "%PDF-1"), 400,
       "attachment must be a PDF\n"},
      {"dot in directory only", Multipart({{"id", ev.str()}}, "attachment", "x.pdf/scan", "%PDF-1"),
       400, "attachment must be a PDF\n"},
      {"not a PDF inside", Multipart({{"id", ev.str()}}, "attachment", "a.pdf", "PK\x03\x04"), 400,
       "attachment is not a valid PDF\n"},
      {"signature not at start", Multipart({{"id", ev.str()}}, "attachment", "a.pdf", " %PDF-1"),
       400, "attachment is not a valid PDF\n"},
  };
  // Every case targets the same event, and none stores a file, so the register and the directory
  // stay empty.
  for (const Case& c : cases) {
    auto res = Call(AddAttachment(*service_), c.req);
    EXPECT_EQ(res.status, c.status) << c.name;
    EXPECT_EQ(res.body, c.body) << c.name;
  }
  // Nothing passed, so nothing was written or registered.
  EXPECT_TRUE(StoredFiles().empty());
  EXPECT_TRUE(Registered(ev).empty());
}

TEST_F(IntakeTest, CompressedWhenSmallerWithCompressedSize) {
  const store::EventID ev = AddEvent("Office chairs", "2025-03-05T00:00:00Z");
  const std::string pdf = compressiblePDF();
  // The trailing empty string gives the file part no declared content type, which is why the
  // stored Type falls back to application/pdf.
  auto res = Call(AddAttachment(*service_),
                  Multipart({{"id", ev.str()}}, "attachment", "Scan.PDF", pdf, ""));
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.body, "");

  auto list = Registered(ev);
  ASSERT_EQ(list.size(), 1u);
  const store::Attachment& a = list[0];
  // The ".pdf.zst" suffix marks the compressed form; the raw case below keeps a plain ".pdf".
  EXPECT_EQ(a.Path, "data/attachment/" + a.ID.str() + ".pdf.zst");
  EXPECT_EQ(a.Filename, "Scan.PDF");
  EXPECT_EQ(a.Type, "application/pdf"); // the part declared none
  const std::string stored = korvant::testing::ReadFile(a.Path);
  EXPECT_LT(stored.size(), pdf.size());
  // Size records the bytes on disk, here the compressed length, not the uploaded length.
  EXPECT_EQ(a.Size, static_cast<std::int64_t>(stored.size()));
  auto back = DecompressBytes(stored);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, pdf);
  // Masking with perms::all drops the special bits, so only the 0644 mode bits are compared.
  EXPECT_EQ(fs::status(a.Path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
}

TEST_F(IntakeTest, RawWhenCompressionDoesNotShrink) {
  const store::EventID ev = AddEvent("Office chairs", "2025-03-05T00:00:00Z");
  const std::string pdf = incompressiblePDF();
  // The declared type application/x-pdf is kept as given, unlike the fallback used when no type is
  // declared.
  auto res = Call(AddAttachment(*service_), Multipart({{"id", ev.str()}}, "attachment", "scan.pdf",
                                                      pdf, "application/x-pdf"));
  ASSERT_EQ(res.status, 200) << res.body;
  auto list = Registered(ev);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Path, "data/attachment/" + list[0].ID.str() + ".pdf");
  EXPECT_EQ(list[0].Type, "application/x-pdf");
  EXPECT_EQ(list[0].Size, static_cast<std::int64_t>(pdf.size()));
  EXPECT_EQ(korvant::testing::ReadFile(list[0].Path), pdf);
}

TEST_F(IntakeTest, FailedInsertLeavesNoFile) {
  const store::EventID ev = AddEvent("Office chairs", "2025-03-05T00:00:00Z");
  {
    auto conn = db_->Acquire();
    // The trigger aborts every INSERT on attachments, so the file is written but its record insert
    // fails, and the handler must delete the file again.
    conn->exec("CREATE TRIGGER refuse BEFORE INSERT ON attachments "
               "BEGIN SELECT RAISE(ABORT, 'register closed'); END");
  }
  // Both inputs run so that clean-up is checked for the compressed (.pdf.zst) and the raw (.pdf)
  // form alike.
  for (const std::string& pdf : {compressiblePDF(), incompressiblePDF()}) {
    auto res =
        Call(AddAttachment(*service_), Multipart({{"id", ev.str()}}, "attachment", "a.pdf", pdf));
    EXPECT_EQ(res.status, 500);
    // rfind with start 0 is a prefix test; the attachment ID after "attach_" is random, so only
    // the prefix is compared, and the trigger's message must appear later in the body.
    EXPECT_EQ(res.body.rfind("failed to insert attachment: failed to insert attachment attach_", 0),
              0u)
        << res.body;
    EXPECT_NE(res.body.find("register closed"), std::string::npos) << res.body;
  }
  EXPECT_TRUE(StoredFiles().empty());
}

TEST_F(IntakeTest, StorageFailuresAreAnswered) {
  const store::EventID ev = AddEvent("Office chairs", "2025-03-05T00:00:00Z");
  // "data/attachment" is a file: the directory cannot be made.
  fs::create_directories("data");
  // A plain file at the directory's path makes directory creation fail, so the handler answers 500
  // before anything is registered.
  korvant::testing::WriteFile("data/attachment", "x");
  auto res = Call(AddAttachment(*service_),
                  Multipart({{"id", ev.str()}}, "attachment", "a.pdf", "%PDF-1"));
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body, "failed to prepare attachment storage\n");
  EXPECT_TRUE(Registered(ev).empty());
}

// TakeFormPDF returns true when the calling form may go on (no file part, or the file stored) and
// false after writing the refusal into res.
TEST_F(IntakeTest, FormPDFIsWrittenRawAndRemovableAfterFailedInsert) {
  // A fresh ID with no events row: TakeFormPDF only stamps it onto the attachment, so it succeeds
  // without an event existing.
  const store::EventID ev = store::CreateEventID();
  const std::string pdf = compressiblePDF();

  // No file part: nothing to attach.
  std::optional<store::Attachment> att;
  http::Response res;
  ASSERT_TRUE(TakeFormPDF(Multipart({}), *service_, ev, res, att));
  EXPECT_FALSE(att.has_value());

  // A refused upload is answered and reported.
  ASSERT_FALSE(TakeFormPDF(Multipart({}, "attachment", "a.txt", pdf), *service_, ev, res, att));
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.body, "attachment must be a PDF\n");
  EXPECT_TRUE(StoredFiles().empty());

  // Reset so the refusal's status and body are not carried into the next call.
  res = http::Response();
  // The form path stores raw even though this PDF compresses well (the path ends in ".pdf"), and
  // Data keeps the bytes in memory for the event record.
  ASSERT_TRUE(TakeFormPDF(Multipart({}, "attachment", "inv.pdf", pdf), *service_, ev, res, att));
  ASSERT_TRUE(att.has_value());
  EXPECT_EQ(att->EventID, ev);
  EXPECT_EQ(att->Path, "data/attachment/" + att->ID.str() + ".pdf");
  EXPECT_EQ(att->Size, static_cast<std::int64_t>(pdf.size()));
  EXPECT_EQ(att->Data, pdf);
  EXPECT_EQ(korvant::testing::ReadFile(att->Path), pdf);

  // The form's insert failed: the caller removes the file again.
  RemoveStoredAttachment(*att);
  EXPECT_TRUE(StoredFiles().empty());
}

// Takes the suffix from the last dot of the final path element, keeping its case; a leading-dot
// name counts, while a dot only in a directory part, or no dot at all, gives "".
TEST(FileExtension, LastElementOnly) {
  EXPECT_EQ(FileExtension("a.pdf"), ".pdf");
  EXPECT_EQ(FileExtension("a.tar.PDF"), ".PDF");
  EXPECT_EQ(FileExtension(".pdf"), ".pdf");
  EXPECT_EQ(FileExtension("dir.pdf/file"), "");
  EXPECT_EQ(FileExtension("noext"), "");
}

} // namespace
} // namespace korvant::posting
