/*
 * Tests how appended event-log records are projected into the events, entries and
 * event_account_sums tables, and how ReloadALLEvent rebuilds that projection from the log. Records
 * go in through Append, which stamps them with the fixture clock. Tick moves that clock so records
 * get distinct times, and some tests leave it still to force ties. Projection() snapshots the
 * three tables, so a rebuild is checked by comparing snapshots, plus sqlite_master, before and
 * after. Failure cases insert malformed log rows or refusing triggers and check that the previous
 * projection survives unchanged.
 */
#include "store/projection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ledger_fixture.h"
#include "store/event_log.h"

namespace korvant::store {
namespace {

using testing::LedgerTest;
using testing::Line;
using testing::Record;
using ::testing::EndsWith;
using ::testing::StartsWith;

class ProjectionTest : public LedgerTest {
protected:
  // Returns an event's lines without their ids, because line ids change on every rebuild.
  std::string LinesOf(const std::string& event) {
    return Rows("SELECT account_id, currency, debit, credit FROM entries WHERE event_id = '" +
                event + "' ORDER BY account_id, currency");
  }
  // Sums rows that netted to zero are filtered out, so an account that fully cancels gives the
  // same empty text as LinesOf.
  std::string SumsOf(const std::string& event) {
    return Rows("SELECT account_id, currency, debit_sum, credit_sum FROM event_account_sums "
                "WHERE event_id = '" +
                event + "' AND (debit_sum != 0 OR credit_sum != 0) ORDER BY account_id, currency");
  }
  // Moves the clock that every Append reads by one second, so the next record is strictly later.
  void Tick() { now_ += std::chrono::seconds(1); }
};

TEST_F(ProjectionTest, RecordsNetIntoOneLinePerAccountAndCurrency) {
  struct Case {
    const char* name;
    std::vector<std::vector<Entry>> records;
    std::string want; // account|currency|debit|credit per line
  };
  // All records of one event net per account and currency. In the first case A gets 100, then 150
  // and -100, totalling a 150 debit. In the fourth, a 30 debit less a 20 credit leaves a 10 debit
  // line. A negative total moves to the other side.
  const Case cases[] = {
      {"correction replaces the old amount",
       {{Line("A", 100, 0), Line("B", 0, 100)}, {Line("A", 150, 0), Line("A", -100, 0)}},
       "A|DKK|150|0\nB|DKK|0|100\n"},
      {"negative debit total becomes a credit line", {{Line("A", -50, 0)}}, "A|DKK|0|50\n"},
      {"negative credit total becomes a debit line", {{Line("A", 0, -70)}}, "A|DKK|70|0\n"},
      {"both sides of one account in one record",
       {{Line("A", 30, 0), Line("A", 0, 20)}},
       "A|DKK|10|0\n"},
      {"pairs that cancel give no line",
       {{Line("A", 100, 0), Line("B", 0, 100)}, {Line("A", 0, 100), Line("B", 100, 0)}},
       ""},
      {"currencies stay apart",
       {{Line("A", 10, 0, "DKK"), Line("A", 0, 10, "EUR")}},
       "A|DKK|10|0\nA|EUR|0|10\n"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case uses its own event id, so amounts from earlier cases do not add in.
    const std::string event = "event__net" + std::to_string(n++);
    for (const auto& lines : c.records) {
      Tick();
      Append(Record(event, lines));
    }
    EXPECT_EQ(LinesOf(event), c.want);
    // In every case the non-zero sums rows match the lines exactly.
    EXPECT_EQ(SumsOf(event), c.want);
    // An event whose lines all cancel keeps its row.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM events WHERE id = '" + event + "'"), 1);
  }
}

TEST_F(ProjectionTest, DeletedEventComesBackWithAllItsOtherRecords) {
  const std::string ev = "event__delreappear1";
  Append(Record(ev, {Line("A", 100, 0), Line("B", 0, 100)}, "first"));
  Tick();
  Append(Record(ev, {Line("A", 50, 0), Line("B", 0, 50)}, "second"));
  Tick();
  // Deletion is also written through the log, with a clock time later than both records.
  ASSERT_TRUE(DeleteEvent(*db_, EventID(ev), UserID("user"), clock()).ok());
  EXPECT_EQ(Int("SELECT COUNT(*) FROM events WHERE id = '" + ev + "'"), 0);
  EXPECT_EQ(LinesOf(ev), "");
  EXPECT_EQ(SumsOf(ev), "");

  Tick();
  // The third record brings back all of the event's non-deletion records: A's debits 100 + 50 + 1
  // give 151. The label comes from the newest record.
  Append(Record(ev, {Line("A", 1, 0), Line("B", 0, 1)}, "third"));
  EXPECT_EQ(Text("SELECT label FROM events WHERE id = '" + ev + "'"), "third");
  EXPECT_EQ(LinesOf(ev), "A|DKK|151|0\nB|DKK|0|151\n");
}

TEST_F(ProjectionTest, RecordsOfTheSameSecondProjectInAppendOrder) {
  // Log identifiers sort against append order, so neither the key order nor
  // chance can pass for append order.
  struct Step {
    const char* log_id;
    const char* label;
    const char* status;
    const char* source;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::string want_event; // label|synthetic, or "" when the event is gone
  };
  // Log ids descend z, m, a while appends run from first to last. The expected results, such as
  // "third", can only come from append order.
  const Case cases[] = {
      {"newest label wins",
       {{"event_log__zzzzzzzzzzz1", "first", "posted", "web form"},
        {"event_log__mmmmmmmmmmm2", "second", "corrected", "web cli"},
        {"event_log__aaaaaaaaaaa3", "third", "corrected", "web cli"}},
       "third|0\n"},
      {"deletion after posting removes",
       {{"event_log__zzzzzzzzzzz4", "posted", "posted", "web form"},
        {"event_log__aaaaaaaaaaa5", "gone", "deleted", "correction"}},
       ""},
      {"posting after deletion restores",
       {{"event_log__zzzzzzzzzzz6", "gone", "deleted", "correction"},
        {"event_log__aaaaaaaaaaa7", "back", "posted", "web form"}},
       "back|0\n"},
      {"only the newest source decides synthetic",
       {{"event_log__zzzzzzzzzzz8", "made by hand", "posted", "web form"},
        {"event_log__aaaaaaaaaaa9", "made by system", "posted", "system"}},
       "made by system|1\n"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string ev = "event__samesecond" + std::to_string(n++);
    for (const auto& s : c.steps) {
      auto r = Record(ev, {Line("A", 1, 0), Line("B", 0, 1)}, s.label);
      r.ID = EventLogID(s.log_id);
      r.Status = EventStatus(s.status);
      r.SourceInfo = s.source;
      Append(r); // the clock does not move
    }
    // When the newest record is a deletion the event has no row, which gives the empty text.
    EXPECT_EQ(Rows("SELECT label, synthetic FROM events WHERE id = '" + ev + "'"), c.want_event);
  }
}

class RebuildTest : public ProjectionTest {
protected:
  // The full schema text. Comparing it shows that a rebuild restores every index and trigger it
  // set aside.
  std::string Schema() {
    return Rows("SELECT type, name, sql FROM sqlite_master ORDER BY type, name");
  }

  // A ledger with corrections, deletions, re-appends, two currencies and
  // synthetic events, built through the append path.
  void Build(int events) {
    // Worked example for i = 0. The first record comes from "system", and a correction in the same
    // second nets A to 7 and B to 0. The event is then deleted, and "again" adds a D credit of 9.
    // The projection ends up with A 7 debit, C 40 EUR credit and D 9 credit, labelled "again". It
    // is not synthetic, because the newest source is Record's default "web form".
    for (int i = 0; i < events; ++i) {
      const std::string ev = "event__mixed" + std::to_string(i);
      auto r = Record(ev, {Line("A", 100 + i, 0), Line("B", 0, 60), Line("C", 0, 40 + i, "EUR")});
      // Every fifth event starts with a record from "system", so rebuilds have synthetic events to
      // reproduce.
      if (i % 5 == 0)
        r.SourceInfo = "system";
      Append(r);
      // The correction is appended without a Tick, so it ties with the first record and the
      // projection must follow append order.
      if (i % 2 == 0) {
        Append(Record(ev, {Line("A", 7, 0), Line("A", -100 - i, 0), Line("B", 0, -60)}));
      }
      if (i % 3 == 0) {
        Tick();
        ASSERT_TRUE(DeleteEvent(*db_, EventID(ev), UserID("user"), clock()).ok());
      }
      // Only events deleted above reach this step, since every multiple of 6 is also a multiple of
      // 3. Events deleted at i = 3, 9 and so on stay gone.
      if (i % 6 == 0)
        Append(Record(ev, {Line("D", 0, 9)}, "again"));
      Tick();
    }
  }
  void Reload() {
    Status st = ReloadALLEvent(*db_);
    ASSERT_TRUE(st.ok()) << st.error().message();
  }
};

TEST_F(RebuildTest, RebuildMatchesTheAppendsAndIsIdempotent) {
  Build(250);
  const std::string appended = Projection();
  const std::string schema = Schema();
  const std::string ids_before = Rows("SELECT id FROM entries ORDER BY id");
  ASSERT_NE(Int("SELECT COUNT(*) FROM entries"), 0);

  Reload();
  // The rebuild reproduces exactly what the appends built, row for row, including labels and
  // synthetic flags.
  EXPECT_EQ(Projection(), appended);
  EXPECT_EQ(Schema(), schema); // the indexes and sums triggers it set aside are back
  EXPECT_NE(Rows("SELECT id FROM entries ORDER BY id"), ids_before); // lines are renamed
  Reload();
  EXPECT_EQ(Projection(), appended);

  // The sums follow the lines again after the rebuild: appends and
  // corrections keep the sums table equal to the lines.
  Build(3);
  Exec("DELETE FROM entries WHERE rowid IN (SELECT rowid FROM entries LIMIT 5)");
  // Both queries group by event, account and currency; zero sums rows are dropped on the
  // right-hand side.
  EXPECT_EQ(Rows("SELECT event_id, account_id, currency, SUM(debit), SUM(credit) FROM entries "
                 "GROUP BY 1, 2, 3 ORDER BY 1, 2, 3"),
            Rows("SELECT event_id, account_id, currency, debit_sum, credit_sum "
                 "FROM event_account_sums WHERE debit_sum != 0 OR credit_sum != 0 "
                 "ORDER BY 1, 2, 3"));
}

TEST_F(RebuildTest, RebuildRebuildsFromTheLogAlone) {
  Build(12);
  const std::string appended = Projection();
  // Working tables damaged or emptied from outside are restored from the log.
  Exec("DELETE FROM entries WHERE rowid % 2 = 0; UPDATE events SET label = 'tampered';"
       "INSERT INTO events VALUES ('event__stray0000001', 0, 'stray', '2024-01-01T00:00:00Z');"
       "INSERT INTO entries VALUES ('entry__stray0000001', 'event__stray0000001', 'A', 5, 0, "
       "'DKK');"
       "INSERT INTO entries VALUES ('entry__stray0000002', '', 'A', 0, 5, 'DKK')");
  Reload();
  EXPECT_EQ(Projection(), appended);
}

TEST_F(RebuildTest, FailedRebuildLeavesThePreviousProjection) {
  Build(6);
  const std::string before = Projection();
  const std::string schema = Schema();
  struct Case {
    const char* name;
    std::string bad_row; // values of a record written from outside
    std::string want;
  };
  // Each bad row is added to the log of event__mixed1, an existing event, so the failure hits an
  // event that already has a projection to protect.
  const Case cases[] = {
      {"line without currency",
       "'event_log__badline0001', 'event__mixed1', 'x', '2024-01-01T00:00:00Z', "
       "'2024-01-01T00:00:00Z', '', '', 'posted', 'p', 'h', "
       "'[{\"ID\":\"e1\",\"AccountID\":\"A\",\"Debit\":1}]', 'null'",
       "failed to reload event \"event__mixed1\": construct \"event_log__badline0001\" has entry "
       "with empty account/currency"},
      {"date that does not parse",
       "'event_log__baddate0001', 'event__mixed1', 'x', '31/12/2024', '2024-01-01T00:00:00Z', "
       "'', '', 'posted', 'p', 'h', 'null', 'null'",
       "failed to reload event \"event__mixed1\": failed to retrieve event constructs: failed "
       "to parse date \"31/12/2024\" for construct \"event_log__baddate0001\": parsing time"},
      {"entries column that is not JSON",
       "'event_log__badjson0001', 'event__mixed1', 'x', '2024-01-01T00:00:00Z', "
       "'2024-01-01T00:00:00Z', '', '', 'posted', 'p', 'h', '[{', 'null'",
       "failed to reload event \"event__mixed1\": failed to retrieve event constructs: failed "
       "to unmarshal entries for construct \"event_log__badjson0001\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Exec("INSERT INTO event_logs (id, event_id, label, date, created_at, created_by, source, "
         "status, prev_hash, hash, entries, attachments) VALUES (" +
         c.bad_row + ")");
    Status st = ReloadALLEvent(*db_);
    ASSERT_FALSE(st.ok());
    EXPECT_THAT(st.error().message(), StartsWith(c.want));
    // Both the projection and the schema equal the earlier snapshots, so a failed rebuild rolls
    // back the cleared tables and the indexes and triggers it set aside.
    EXPECT_EQ(Projection(), before);
    EXPECT_EQ(Schema(), schema);
    // Removing the bad row before the next case keeps each case to a single fault.
    Exec("DELETE FROM event_logs WHERE id LIKE 'event_log__bad%'");
  }
}

TEST_F(RebuildTest, AFailingRowInsideAMultiRowWriteIsNamed) {
  Build(150);
  // event__mixed1 sorts second, so its row and lines are written by the first
  // multi-row statements.
  Append(Record("event__mixed1", {Line("X", 1, 0), Line("B", 0, 1)}, "forbidden"));
  const std::string before = Projection();
  struct Case {
    const char* name;
    std::string trigger;
    std::string want_start;
    std::string want_end;
  };
  // The failing line's id appears in the message but is renamed on each rebuild, so only the start
  // and end of the message are compared.
  const Case cases[] = {
      {"line", "BEFORE INSERT ON entries WHEN NEW.account_id = 'X'",
       "failed to reload event \"event__mixed1\": failed to insert entry \"entry__",
       "\" for event \"event__mixed1\": refused"},
      {"event row", "BEFORE INSERT ON events WHEN NEW.label = 'forbidden'",
       "failed to reload event \"event__mixed1\": failed to upsert event \"event__mixed1\"",
       ": refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Exec("CREATE TRIGGER refuse " + c.trigger + " BEGIN SELECT RAISE(ABORT, 'refused'); END");
    Status st = ReloadALLEvent(*db_);
    ASSERT_FALSE(st.ok());
    EXPECT_THAT(st.error().message(), StartsWith(c.want_start));
    EXPECT_THAT(st.error().message(), EndsWith(c.want_end));
    // After the refused write, the earlier projection is still intact.
    EXPECT_EQ(Projection(), before);
    Exec("DROP TRIGGER refuse");
  }
  // With the trigger dropped, the same log rebuilds to the same projection.
  Reload();
  EXPECT_EQ(Projection(), before);
}

TEST_F(RebuildTest, RecordsWithoutAnEventAreSkipped) {
  Build(2);
  const std::string before = Projection();
  // A record with an empty event_id but an otherwise valid line.
  Exec("INSERT INTO event_logs (id, event_id, label, date, created_at, created_by, source, "
       "status, prev_hash, hash, entries, attachments) VALUES ('event_log__noevent0001', '', "
       "'x', '2024-01-01T00:00:00Z', '2024-01-01T00:00:00Z', '', '', 'posted', 'p', 'h', "
       "'[{\"AccountID\":\"A\",\"Currency\":\"DKK\",\"Debit\":1}]', 'null')");
  Reload();
  // The record adds nothing: no event row and no line.
  EXPECT_EQ(Projection(), before);

  auto conn = db_->Acquire();
  auto ids = retrieveDistinctEventIDs(conn.get());
  ASSERT_TRUE(ids.ok());
  // Build(2) wrote logs only for event__mixed0 and event__mixed1. A count of two shows the empty
  // event_id is left out of the distinct list.
  EXPECT_EQ(ids->size(), 2u);
}

TEST_F(ProjectionTest, ReloadOfAnEventWithoutRecordsFails) {
  auto conn = db_->Acquire();
  // ReloadEvent works on a single event through a raw connection. It reports an error when the log
  // holds no records for that event.
  Status st = ReloadEvent(conn.get(), EventID("event__norecords001"));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), R"(no event constructs found for event "event__norecords001")");
}

} // namespace
} // namespace korvant::store
