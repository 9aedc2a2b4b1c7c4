/*
 * Checks the attachment register in a ledger database: inserting rows, listing them per event,
 * looking up one attachment's stored file, listing the events that have any, and deleting a row
 * with its file on disk. Each test first registers attachments through the Insert helper, then
 * reads or deletes them through the store functions, so every test relies on InsertAttachment
 * succeeding.
 */
#include "store/attachments.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "ledger_fixture.h"

namespace korvant::store {
namespace {

using ::testing::ElementsAre;
using testing::LedgerTest;
using testing::Rfc;

class AttachmentsTest : public LedgerTest {
protected:
  // Builds an attachment with fixed metadata in which only the id, event and path vary, so
  // read-back checks can compare against these constants. CreatedAt and Data are filled so the
  // tests can show that the register keeps neither.
  Attachment Att(const std::string& id, const std::string& event,
                 const std::string& path = "data/attachment/x.pdf") {
    Attachment a;
    a.ID = AttachmentID(id);
    a.EventID = EventID(event);
    a.Filename = "faktura.pdf";
    a.Path = path;
    a.Type = "application/pdf";
    a.Size = 1234;
    a.CreatedAt = Rfc("2001-02-03T04:05:06Z"); // not what the register keeps
    a.Data = "bytes";
    return a;
  }
  // A fatal assertion here returns only from this helper, so after a failed insert the calling
  // test still runs on and fails at its own checks.
  void Insert(const Attachment& a) {
    Status st = InsertAttachment(*db_, a);
    ASSERT_TRUE(st.ok()) << st.error().message();
  }
};

TEST_F(AttachmentsTest, RegisterAndReadBack) {
  Insert(Att("attach__one", "event__e1"));
  // A second insert with the same id must fail, with the database's unique-constraint text after
  // the attachment id.
  Status again = InsertAttachment(*db_, Att("attach__one", "event__e1"));
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(),
            "failed to insert attachment attach__one: UNIQUE constraint failed: attachments.id");

  // Taken after the insert and truncated to whole seconds. The stored time only has to lie within
  // five seconds of it, which allows for slow runs and rounding.
  const auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  auto list = RetrieveAttachmentByEventID(*db_, EventID("event__e1"));
  ASSERT_TRUE(list.ok()) << list.error().message();
  ASSERT_EQ(list->size(), 1u);
  const Attachment& got = (*list)[0];
  EXPECT_EQ(got.Filename, "faktura.pdf");
  EXPECT_EQ(got.Path, "data/attachment/x.pdf");
  EXPECT_EQ(got.Size, 1234);
  EXPECT_TRUE(got.Data.empty()); // bytes are never stored in the register
  // The database's insertion time, in UTC, not the time the caller passed.
  EXPECT_EQ(got.CreatedAt.offset_seconds, 0);
  EXPECT_LE(std::chrono::abs(got.CreatedAt.seconds - before), std::chrono::seconds(5));

  auto none = RetrieveAttachmentByEventID(*db_, EventID("event__other"));
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());

  // The file lookup fills only Path and Type, so ID stays empty. An unknown id reports no rows
  // rather than an empty result.
  auto file = RetrieveAttachmentFile(*db_, AttachmentID("attach__one"));
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file->Path, "data/attachment/x.pdf");
  EXPECT_EQ(file->Type, "application/pdf");
  EXPECT_TRUE(file->ID.empty());
  auto missing = RetrieveAttachmentFile(*db_, AttachmentID("attach__none"));
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().IsNoRows());
}

TEST_F(AttachmentsTest, EventsWithAttachmentsAreListedOnce) {
  Insert(Att("attach__a1", "event__three"));
  Insert(Att("attach__a2", "event__three"));
  Insert(Att("attach__a3", "event__three"));
  Insert(Att("attach__b1", "event__one"));
  auto ids = RetrieveAllAttachmentEventIDs(*db_);
  ASSERT_TRUE(ids.ok());
  std::vector<EventID> sorted = *ids;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_THAT(sorted, ElementsAre(EventID("event__one"), EventID("event__three")));
}

// Three rows share one event: a file that exists, a path that was never written, and a non-empty
// directory that removal cannot delete.
TEST_F(AttachmentsTest, DeleteRemovesRowAndFile) {
  const std::string present = dir_.str() + "/present.pdf";
  korvant::testing::WriteFile(present, "%PDF");
  const std::string blocked = dir_.str() + "/blocked"; // a non-empty directory
  std::filesystem::create_directories(blocked + "/inside");
  Insert(Att("attach__present", "event__e", present));
  Insert(Att("attach__gone", "event__e", dir_.str() + "/never-written.pdf"));
  Insert(Att("attach__blocked", "event__e", blocked));

  ASSERT_TRUE(DeleteAttachment(*db_, AttachmentID("attach__present")).ok());
  EXPECT_FALSE(std::filesystem::exists(present));
  // A file already gone from disk is fine.
  ASSERT_TRUE(DeleteAttachment(*db_, AttachmentID("attach__gone")).ok());

  // Deleting the same id a second time finds no row, and the error keeps the no-rows marker under
  // its message.
  Status unknown = DeleteAttachment(*db_, AttachmentID("attach__gone"));
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message(),
            "attachment attach__gone not found: sql: no rows in result set");
  EXPECT_TRUE(unknown.error().IsNoRows());

  // Removal fails because the directory still holds a subdirectory, yet the row is already gone,
  // so after all three deletes the table is empty.
  Status stuck = DeleteAttachment(*db_, AttachmentID("attach__blocked"));
  ASSERT_FALSE(stuck.ok());
  EXPECT_EQ(stuck.error().message(), "attachment attach__blocked deleted from db but failed to "
                                     "remove file \"" +
                                         blocked + "\": remove " + blocked +
                                         ": directory not empty");
  EXPECT_EQ(Int("SELECT COUNT(*) FROM attachments"), 0); // the row stays deleted
}

} // namespace
} // namespace korvant::store
