/*
 * Checks VerifyChain, which walks the event_logs records in rowid order. It recomputes each hash,
 * checks each prev_hash against the record before it, and compares the last hash with the tip
 * stored in chain_state. Build appends five records through the LedgerTest fixture. Each tamper
 * case then changes one thing by raw SQL and checks which record is blamed, how many passed first,
 * and how the reason starts.
 */
#include <gtest/gtest.h>

#include <functional>

#include "ledger_fixture.h"
#include "store/event_log.h"

namespace korvant::store {
namespace {

using testing::LedgerTest;
using testing::Line;
using testing::Record;

class VerifyChainTest : public LedgerTest {
public:
  // Five records over three events, one with an attachment, one a deletion,
  // one at another zone offset.
  void Build() {
    for (int i = 0; i < 5; ++i) {
      // Events cycle chain0, chain1, chain2, chain0, chain1, and record i debits A and credits B
      // with 10 + i, so rec1 carries Debit 11, which the amount tamper edits.
      auto r = Record("event__chain" + std::to_string(i % 3),
                      {Line("A", 10 + i, 0), Line("B", 0, 10 + i)});
      r.ID = EventLogID("event_log__rec" + std::to_string(i));
      if (i == 1) {
        r.Attachments = {Attachment{AttachmentID("attach__chain1"), r.EventID, "a <b>.pdf", "p",
                                    "application/pdf", 3, Now(), "pdf"}};
      }
      if (i == 3) {
        // The deleted record keeps its place in the chain but has no entry lines.
        r.Status = EventStatus("deleted");
        r.Entries.clear();
      }
      if (i == 4) {
        // Record 4 is appended under a POSIX zone string that puts local time 5:30 behind UTC.
        testing::ScopedTz zone("<-0530>5:30");
        Append(r);
      } else {
        Append(r);
      }
      // Each record is stamped one second after the previous one on the fixture clock.
      now_ += std::chrono::seconds(1);
    }
  }
  ZonedTime Now() { return ZonedTime::FromSys(now_ + std::chrono::milliseconds(250)); }
  ChainVerification Verify() {
    auto v = VerifyChain(*db_);
    EXPECT_TRUE(v.ok()) << v.error().message();
    // A call error is recorded as a test failure, and the caller still gets a value so the checks
    // that follow can run.
    return v.ok() ? *v : ChainVerification{};
  }
  std::int64_t RowID(const std::string& id) {
    return Int("SELECT rowid FROM event_logs WHERE id = '" + id + "'");
  }
};

TEST_F(VerifyChainTest, IntactChainsPass) {
  ChainVerification empty = Verify();
  EXPECT_TRUE(empty.ok);
  EXPECT_EQ(empty.checked, 0);

  Build();
  ChainVerification v = Verify();
  EXPECT_TRUE(v.ok) << v.reason;
  EXPECT_EQ(v.checked, 5);
}

TEST_F(VerifyChainTest, DetectsTampering) {
  struct Case {
    const char* name;
    std::function<void(VerifyChainTest&)> tamper;
    std::string want_id; // "" = the tip is at fault
    std::int64_t want_checked;
    std::string want_reason_start;
  };
  // checked counts the records that verified before the failure. Deleting rec2 leaves rec3 linking
  // to a hash that is gone, after rec0 and rec1 passed. Truncating rec4 lets all four remaining
  // records pass, but the stored tip still names rec4. Rewinding the tip fails only after all five
  // have passed.
  const Case cases[] = {
      {"one edited byte in a label",
       [](VerifyChainTest& t) {
         t.Exec("UPDATE event_logs SET label = 'lAbel' WHERE id = 'event_log__rec2'");
       },
       "event_log__rec2", 2, "hash does not match"},
      {"one edited byte in an amount",
       [](VerifyChainTest& t) {
         t.Exec("UPDATE event_logs SET entries = CAST(replace(CAST(entries AS TEXT), "
                "'\"Debit\":11', '\"Debit\":12') AS BLOB) WHERE id = 'event_log__rec1'");
       },
       "event_log__rec1", 1, "hash does not match"},
      {"the date moved by one second",
       [](VerifyChainTest& t) {
         t.Exec("UPDATE event_logs SET date = '2024-03-31T00:00:01Z' WHERE id = 'event_log__rec3'");
       },
       "event_log__rec3", 3, "hash does not match"},
      {"a deleted record",
       [](VerifyChainTest& t) { t.Exec("DELETE FROM event_logs WHERE id = 'event_log__rec2'"); },
       "event_log__rec3", 2, "prev_hash does not link"},
      {"a swapped pair",
       [](VerifyChainTest& t) {
         std::int64_t a = t.RowID("event_log__rec1");
         std::int64_t b = t.RowID("event_log__rec2");
         // rowid must stay unique, so rec1 waits at -1 while rec2 takes its rowid. Afterwards rec2
         // comes first, its prev_hash does not match rec0's hash, and only rec0 counts.
         t.Exec("UPDATE event_logs SET rowid = -1 WHERE id = 'event_log__rec1'");
         t.Exec("UPDATE event_logs SET rowid = " + std::to_string(a) +
                " WHERE id = 'event_log__rec2'");
         t.Exec("UPDATE event_logs SET rowid = " + std::to_string(b) +
                " WHERE id = 'event_log__rec1'");
       },
       "event_log__rec2", 1, "prev_hash does not link"},
      {"a truncated tail",
       [](VerifyChainTest& t) { t.Exec("DELETE FROM event_logs WHERE id = 'event_log__rec4'"); },
       "", 4, "chain tip does not match"},
      {"a rewound tip",
       [](VerifyChainTest& t) {
         t.Exec("UPDATE chain_state SET tip_hash = (SELECT hash FROM event_logs WHERE id = "
                "'event_log__rec3')");
       },
       "", 5, "chain tip does not match"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty chain, because the previous case left its tampered rows
    // behind.
    Exec("DELETE FROM event_logs; DELETE FROM chain_state; DELETE FROM attachments;");
    Build();
    ASSERT_TRUE(Verify().ok);
    c.tamper(*this);
    ChainVerification v = Verify();
    EXPECT_FALSE(v.ok);
    EXPECT_EQ(v.failed_id.str(), c.want_id);
    EXPECT_EQ(v.checked, c.want_checked);
    // rfind from position 0 is a starts-with test.
    EXPECT_EQ(v.reason.rfind(c.want_reason_start, 0), 0u) << v.reason;
  }
}

TEST_F(VerifyChainTest, DateAtAnotherOffsetForTheSameInstantStillVerifies) {
  // The hash covers the date in UTC, so the stored zone does not matter.
  Build();
  // 02:00:00+02:00 is the instant 00:00:00Z written at another offset.
  Exec("UPDATE event_logs SET date = '2024-03-31T02:00:00+02:00' WHERE id = 'event_log__rec0'");
  ChainVerification v = Verify();
  EXPECT_TRUE(v.ok) << v.reason;
}

} // namespace
} // namespace korvant::store
