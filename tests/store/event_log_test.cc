/*
 * Tests the append-only event log. Each append stores a record whose hash links to the previous
 * record's hash, starting from GENESIS. It also moves the tip in chain_state, registers the
 * record's attachments and updates the working events and entries tables. The tests pin the exact
 * stored text and hashes of two fixed records, read records back and follow the links. They also
 * require that a failing append changes none of these tables, and they check update, delete and
 * concurrent appends. Time comes from the clock set by SetNow, except in the concurrent test.
 */
#include "store/event_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "ledger_fixture.h"
#include "store/attachments.h"
#include "store/events.h"

namespace korvant::store {
namespace {

using ::testing::HasSubstr;
using testing::LedgerTest;
using testing::Line;
using testing::Record;
using testing::Rfc;
using testing::ScopedTz;
using ::testing::StartsWith;

// The two known records: a purchase with three lines and a PDF, then its
// deletion marker appended at +02:00.
EventConstructure VectorRecord1() {
  // Three DKK lines that balance: a credit of 125000 against debits of 100000 and 25000. The lines
  // leave EventID empty, and the stored JSON keeps it as an empty string.
  EventConstructure r;
  r.ID = EventLogID("event_log__AbCdEfGhIjKl");
  r.EventID = EventID("event__MnOpQrStUvWx");
  r.Label = "buy: Laptop <Pro> & co";
  r.Date = Rfc("2024-03-31T00:00:00Z");
  r.CreatedBy = UserID("user");
  r.SourceInfo = "web form";
  r.Status = EventStatus("posted");
  r.Entries = {
      {EntryID("entry__aaaaaaaaaaaa"), EventID(), AccountID("acco__LIQ_bbbbbbbbbbbb"), 0, 125000,
       Currency("DKK")},
      {EntryID("entry__cccccccccccc"), EventID(), AccountID("acco__FMA_dddddddddddd"), 100000, 0,
       Currency("DKK")},
      {EntryID("entry__eeeeeeeeeeee"), EventID(), AccountID("acco__TAX_ffffffffffff"), 25000, 0,
       Currency("DKK")},
  };
  Attachment a;
  a.ID = AttachmentID("attach__gggggggggggg");
  a.EventID = EventID("event__MnOpQrStUvWx");
  a.Filename = "faktura <1>&.pdf";
  a.Path = "data/attachment/attach__gggggggggggg.pdf";
  a.Type = "application/pdf";
  a.Size = 9;
  a.CreatedAt = Rfc("2024-04-02T09:15:06.5Z");
  a.Data = "%PDF-1.4\n";
  r.Attachments = {a};
  return r;
}

// A deletion marker for the same event with no lines and no attachments; the log stores both as
// JSON null.
EventConstructure VectorRecord2() {
  EventConstructure r;
  r.ID = EventLogID("event_log__ZyXwVuTsRqPo");
  r.EventID = EventID("event__MnOpQrStUvWx");
  r.Label = "Deletion of event event__MnOpQrStUvWx";
  r.Date = Rfc("2024-04-03T10:00:00Z");
  r.CreatedBy = UserID("user");
  r.SourceInfo = "correction";
  r.Status = EventStatus("deleted");
  return r;
}

// Fixed expected hashes for the two records above. Any change to what is hashed or how it is
// written makes these comparisons fail.
constexpr const char* kHash1 = "1b3aac8bb74ba7b7b8d81856fb68da145d77e82695084adafe01e5c605438143";
constexpr const char* kHash2 = "320c2b43dd40646acec76c24b229d8cdb3ce3d70d3244c6922ed8b0f989828be";

class EventLogTest : public LedgerTest {};

// The first record links to GENESIS and becomes the tip. Its created_at is the clock time, not the
// attachment's time and not the record's own Date.
TEST_F(EventLogTest, KnownVectorsHashAndStoreByteExact) {
  SetNow("2024-04-02T09:15:07Z");
  Append(VectorRecord1());
  EXPECT_EQ(Rows("SELECT created_at, prev_hash, hash, date FROM event_logs"),
            std::string("2024-04-02T09:15:07Z|GENESIS|") + kHash1 + "|2024-03-31T00:00:00Z\n");
  const std::string attachments = Text("SELECT attachments FROM event_logs");
  EXPECT_THAT(attachments, HasSubstr(R"("Filename":"faktura \u003c1\u003e\u0026.pdf")"));
  // The attachment bytes are written as encoded text, not raw.
  EXPECT_THAT(attachments, HasSubstr(R"("Data":"JVBERi0xLjQK")"));
  EXPECT_THAT(attachments, HasSubstr(R"("CreatedAt":"2024-04-02T09:15:06.5Z")"));
  EXPECT_EQ(Text("SELECT entries FROM event_logs"),
            R"([{"ID":"entry__aaaaaaaaaaaa","EventID":"","AccountID":"acco__LIQ_bbbbbbbbbbbb",)"
            R"("Debit":0,"Credit":125000,"Currency":"DKK"},{"ID":"entry__cccccccccccc",)"
            R"("EventID":"","AccountID":"acco__FMA_dddddddddddd","Debit":100000,"Credit":0,)"
            R"("Currency":"DKK"},{"ID":"entry__eeeeeeeeeeee","EventID":"",)"
            R"("AccountID":"acco__TAX_ffffffffffff","Debit":25000,"Credit":0,"Currency":"DKK"}])");
  EXPECT_EQ(Text("SELECT tip_hash FROM chain_state"), kHash1);

  {
    // In a +02:00 zone, the clock's 10:00 UTC is written as 12:00 with an explicit +02:00 offset.
    // The second record links to the first record's hash.
    ScopedTz cest("<+02>-2");
    SetNow("2024-04-03T10:00:00Z");
    Append(VectorRecord2());
  }
  EXPECT_EQ(Rows("SELECT created_at, prev_hash, hash, entries, attachments FROM event_logs "
                 "WHERE id = 'event_log__ZyXwVuTsRqPo'"),
            std::string("2024-04-03T12:00:00+02:00|") + kHash1 + "|" + kHash2 + "|null|null\n");
  EXPECT_EQ(Text("SELECT tip_hash FROM chain_state"), kHash2);
  // The marker is the newest record: the event left the working tables.
  EXPECT_EQ(Int("SELECT COUNT(*) FROM events"), 0);
  EXPECT_EQ(Int("SELECT COUNT(*) FROM entries"), 0);
}

TEST_F(EventLogTest, RecordsReadBackAsAppended) {
  SetNow("2024-04-02T09:15:07Z");
  Append(VectorRecord1());
  {
    ScopedTz cest("<+02>-2");
    SetNow("2024-04-03T10:00:00Z");
    Append(VectorRecord2());
  }
  auto conn = db_->Acquire();
  // Records come back oldest first, each with its chain fields and its created_at as stored.
  auto records = RetrieveEventConstructsByID(conn.get(), EventID("event__MnOpQrStUvWx"));
  ASSERT_TRUE(records.ok()) << records.error().message();
  ASSERT_EQ(records->size(), 2u);
  const EventConstructure& first = (*records)[0];
  EventConstructure want = VectorRecord1();
  EXPECT_EQ(first.ID, want.ID);
  EXPECT_EQ(first.Label, want.Label);
  EXPECT_EQ(first.Date, want.Date);
  EXPECT_EQ(FormatRFC3339(first.CreatedAt), "2024-04-02T09:15:07Z");
  EXPECT_EQ(first.PreHash, "GENESIS");
  EXPECT_EQ(first.Hash, kHash1);
  EXPECT_EQ(first.Entries, want.Entries);
  EXPECT_EQ(first.Attachments, want.Attachments); // including the bytes and the .5 s
  const EventConstructure& second = (*records)[1];
  EXPECT_EQ(second.CreatedAt.offset_seconds, 7200); // the offset written is kept
  EXPECT_TRUE(second.Entries.empty());
  EXPECT_TRUE(second.Attachments.empty());
  // The register got the attachment row, with the database's own time.
  EXPECT_EQ(Int("SELECT COUNT(*) FROM attachments WHERE id = 'attach__gggggggggggg'"), 1);
}

// Appends two balanced events and follows the links by rowid. The oldest record points at GENESIS,
// the next points at the oldest's hash, and the tip equals the newest hash.
TEST_F(EventLogTest, ChainLinksAcrossEvents) {
  Append(Record("event__aaaaaaaaaaaa", {Line("acco__A", 5, 0), Line("acco__B", 0, 5)}));
  Append(Record("event__bbbbbbbbbbbb", {Line("acco__A", 7, 0), Line("acco__B", 0, 7)}));
  const std::string first_hash = Text("SELECT hash FROM event_logs ORDER BY rowid LIMIT 1");
  const std::string second_prev =
      Text("SELECT prev_hash FROM event_logs ORDER BY rowid LIMIT 1 OFFSET 1");
  EXPECT_EQ(Text("SELECT prev_hash FROM event_logs ORDER BY rowid LIMIT 1"), "GENESIS");
  EXPECT_EQ(second_prev, first_hash);
  EXPECT_EQ(Text("SELECT tip_hash FROM chain_state"),
            Text("SELECT hash FROM event_logs ORDER BY rowid DESC LIMIT 1"));
}

class AppendRollbackTest : public LedgerTest {
public:
  // Everything an append may touch, for comparing before and after a failure.
  std::string State() {
    // Each part is ordered and ends with a -- line, so two snapshots are equal only if every table
    // holds the same rows.
    return Rows("SELECT id, hash FROM event_logs ORDER BY rowid") + "--\n" +
           Rows("SELECT id FROM attachments ORDER BY id") + "--\n" +
           Rows("SELECT tip_hash FROM chain_state") + "--\n" + Projection();
  }
};

TEST_F(AppendRollbackTest, EveryFailureLeavesNoTrace) {
  // A ledger with one event already in it, so the tip and projection exist.
  auto existing = Record("event__existing0001", {Line("acco__A", 100, 0), Line("acco__B", 0, 100)});
  existing.ID = EventLogID("event_log__taken0000001");
  Append(existing);
  // Takes the attachment id that a later case reuses. The values follow the field order: id,
  // event, filename, path, type, size, creation time, data.
  Status registered = InsertAttachment(*db_, Attachment{AttachmentID("attach__taken0000001"),
                                                        EventID("event__existing0001"),
                                                        "a.pdf",
                                                        "data/attachment/a.pdf",
                                                        "application/pdf",
                                                        1,
                                                        {},
                                                        ""});
  ASSERT_TRUE(registered.ok());

  // Builds the same valid record with one attachment on each call, so every case changes its own
  // fresh copy.
  auto fresh = [] {
    auto r = Record("event__new000000001", {Line("acco__A", 40, 0), Line("acco__B", 0, 40)});
    Attachment a;
    a.ID = AttachmentID("attach__new000000001");
    a.EventID = r.EventID;
    a.Filename = "b.pdf";
    a.Path = "data/attachment/b.pdf";
    a.Type = "application/pdf";
    a.Size = 3;
    a.Data = "pdf";
    r.Attachments = {a};
    return r;
  };
  struct Case {
    const char* name;
    std::string setup_sql; // run before the state is taken
    std::function<void(EventConstructure&)> change;
    std::string want_prefix;
  };
  // Each case breaks a different part of an append: validation, the unique log and attachment ids,
  // the tip update, rebuilding the event from all its records, and writing a line. The planted
  // earlier record has entries JSON with no currency, so the rebuild that reads every record of
  // the event fails on it.
  const Case cases[] = {
      {"empty event id", "", [](EventConstructure& r) { r.EventID = EventID(); },
       "event has empty event id"},
      {"second line without currency", "",
       [](EventConstructure& r) {
         r.Entries[1].ID = EntryID("entry__nocurrency01");
         r.Entries[1].Currency = Currency();
       },
       R"(entry "entry__nocurrency01" has empty currency)"},
      {"line without account", "",
       [](EventConstructure& r) {
         r.Entries[0].ID = EntryID("entry__noaccount001");
         r.Entries[0].AccountID = AccountID();
       },
       R"(entry "entry__noaccount001" has empty account id)"},
      {"record id already used", "",
       [](EventConstructure& r) { r.ID = EventLogID("event_log__taken0000001"); },
       "failed to insert event: UNIQUE constraint failed: event_logs.id"},
      {"attachment id already registered", "",
       [](EventConstructure& r) { r.Attachments[0].ID = AttachmentID("attach__taken0000001"); },
       "failed to insert attachment of event: failed to insert attachment attach__taken0000001: "
       "UNIQUE constraint failed: attachments.id"},
      {"tip cannot move",
       "CREATE TRIGGER no_tip BEFORE UPDATE ON chain_state BEGIN SELECT RAISE(ABORT, 'tip "
       "frozen'); END;",
       [](EventConstructure&) {}, "failed to update local chain tip: tip frozen"},
      {"earlier record of the event is broken",
       "INSERT INTO event_logs (id, event_id, label, date, created_at, created_by, source, "
       "status, prev_hash, hash, entries, attachments) VALUES ('event_log__broken000001', "
       "'event__new000000001', 'x', '2024-01-01T00:00:00Z', '2024-01-01T00:00:00Z', '', '', "
       "'posted', 'p', 'h', '[{\"ID\":\"e\",\"AccountID\":\"acco__A\",\"Debit\":1}]', 'null')",
       [](EventConstructure&) {},
       "failed to update fast retrieval db entries: construct \"event_log__broken000001\" has "
       "entry with empty account/currency"},
      {"line cannot be stored",
       "CREATE TRIGGER no_lines BEFORE INSERT ON entries BEGIN SELECT RAISE(ABORT, 'disk "
       "full'); END;",
       [](EventConstructure&) {},
       "failed to update fast retrieval db entries: failed to insert entry"},
  };
  // The setup SQL runs before the snapshot, so the planted row is part of the expected state. Only
  // the start of each message is compared.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.setup_sql.empty())
      Exec(c.setup_sql);
    const std::string before = State();
    auto r = fresh();
    c.change(r);
    Status st = InsertEvent(*db_, r, clock());
    ASSERT_FALSE(st.ok());
    EXPECT_THAT(st.error().message(), StartsWith(c.want_prefix));
    // No table may differ from the snapshot, so the whole append must be undone even when a late
    // step fails.
    EXPECT_EQ(State(), before);
    // Undo the fault so the next case starts from the same ledger.
    Exec("DROP TRIGGER IF EXISTS no_tip; DROP TRIGGER IF EXISTS no_lines; "
         "DELETE FROM event_logs WHERE id = 'event_log__broken000001'");
  }
  // With every fault removed the same record goes in.
  Append(fresh());
  EXPECT_EQ(Int("SELECT COUNT(*) FROM entries WHERE event_id = 'event__new000000001'"), 2);
}

TEST_F(EventLogTest, UpdateEventKeepsLabelAndDateWhenNotGiven) {
  Append(Record("event__upd000000001", {Line("acco__A", 10, 0), Line("acco__B", 0, 10)}, "rent",
                "2024-02-01T00:00:00Z"));
  // An empty label and a zero date keep the event's current values. The single line adds 5 to
  // acco__A's earlier 10, for 15.
  EventConstructure more = Record("event__upd000000001", {Line("acco__A", 5, 0)}, "");
  more.Date = ZonedTime{}; // zero: keep the event's date
  now_ += std::chrono::seconds(1);
  Status st = UpdateEvent(*db_, more, clock());
  ASSERT_TRUE(st.ok()) << st.error().message();
  EXPECT_EQ(Rows("SELECT label, date FROM event_logs ORDER BY rowid DESC LIMIT 1"),
            "rent|2024-02-01T00:00:00Z\n");
  EXPECT_EQ(Rows("SELECT label, date FROM events"), "rent|2024-02-01T00:00:00Z\n");
  EXPECT_EQ(Int("SELECT debit FROM entries WHERE account_id = 'acco__A'"), 15);
}

TEST_F(EventLogTest, UpdateEventOfUnknownEventWritesNothing) {
  // Updating an event that was never appended fails with no rows and writes neither a log record
  // nor a tip.
  Status st = UpdateEvent(*db_, Record("event__nothere00001", {Line("acco__A", 5, 0)}), clock());
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().IsNoRows());
  EXPECT_EQ(Int("SELECT COUNT(*) FROM event_logs"), 0);
  EXPECT_EQ(Int("SELECT COUNT(*) FROM chain_state"), 0);
}

TEST_F(EventLogTest, DeleteEventLeavesMarkerAndAttachments) {
  auto r = Record("event__del000000001", {Line("acco__A", 10, 0), Line("acco__B", 0, 10)});
  r.Attachments = {Attachment{AttachmentID("attach__del000000001"),
                              r.EventID,
                              "a.pdf",
                              "data/attachment/a.pdf",
                              "application/pdf",
                              1,
                              {},
                              "x"}};
  Append(r);

  // Deleting an unknown event fails, and the message quotes the id.
  Status unknown = DeleteEvent(*db_, EventID("event__nothere00001"), UserID("user"), clock());
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message(), R"(event "event__nothere00001" not found)");

  SetNow("2024-05-06T07:08:09Z");
  // The marker's label is built from the event id, its date comes from the clock, its source is
  // correction and its status is deleted. The working rows are removed, while the log keeps both
  // records and the register keeps the attachment.
  Status st = DeleteEvent(*db_, EventID("event__del000000001"), UserID("user"), clock());
  ASSERT_TRUE(st.ok()) << st.error().message();
  EXPECT_EQ(Rows("SELECT label, date, created_by, source, status, entries, attachments "
                 "FROM event_logs ORDER BY rowid DESC LIMIT 1"),
            "Deletion of event event__del000000001|2024-05-06T07:08:09Z|user|correction|deleted|"
            "null|null\n");
  EXPECT_EQ(Int("SELECT COUNT(*) FROM events"), 0);
  EXPECT_EQ(Int("SELECT COUNT(*) FROM entries"), 0);
  EXPECT_EQ(Int("SELECT COUNT(*) FROM event_logs"), 2);
  EXPECT_EQ(Int("SELECT COUNT(*) FROM attachments"), 1);
}

// Four threads each append ten records for their own event, using the real clock. If two appends
// read the same tip, they would share a prev_hash. So 40 distinct prev_hash values plus a verified
// chain of 40 show that each append linked to a different predecessor.
TEST_F(EventLogTest, ConcurrentAppendsKeepOneChain) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 10;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        auto r = Record("event__thread" + std::to_string(t) + "xxxxx",
                        {Line("acco__A", 1, 0), Line("acco__B", 0, 1)});
        if (!InsertEvent(*db_, r, SystemClock()).ok())
          ++failures;
      }
    });
  }
  for (auto& th : threads)
    th.join();
  EXPECT_EQ(failures.load(), 0);
  auto verified = VerifyChain(*db_);
  ASSERT_TRUE(verified.ok());
  EXPECT_TRUE(verified->ok) << verified->reason;
  EXPECT_EQ(verified->checked, kThreads * kPerThread);
  EXPECT_EQ(Int("SELECT COUNT(DISTINCT prev_hash) FROM event_logs"), kThreads * kPerThread);
}

} // namespace
} // namespace korvant::store
