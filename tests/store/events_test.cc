/*
 * Tests the event reads of the store against rows written straight into the events and entries
 * tables. Writing rows directly lets a test set exact stored date text and invalid lines that the
 * append path would not produce. Each test starts from the empty schema that LedgerTest creates,
 * and the fixture's UTC0 zone decides how a date without an offset is read. The checks cover which
 * date forms each read accepts, lookup misses, year bounds, grouping by year with repair of
 * invalid lines, and ordering by date.
 */
#include "store/events.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ledger_fixture.h"

namespace korvant::store {
namespace {

using ::testing::ElementsAre;
using testing::LedgerTest;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;

// Builds each row by string concatenation, so ids, labels and dates passed in must not contain a
// single quote.
class EventsTest : public LedgerTest {
protected:
  void EventRow(const std::string& id, const std::string& date, int synthetic = 0,
                const std::string& label = "l") {
    Exec("INSERT INTO events (id, synthetic, label, date) VALUES ('" + id + "', " +
         std::to_string(synthetic) + ", '" + label + "', '" + date + "')");
  }
  // No column list is given, so this depends on the entries table's column order: id, event id,
  // account, debit, credit, currency. Every line is written in DKK.
  void EntryRow(const std::string& id, const std::string& event, const std::string& account,
                long debit, long credit) {
    Exec("INSERT INTO entries VALUES ('" + id + "', '" + event + "', '" + account + "', " +
         std::to_string(debit) + ", " + std::to_string(credit) + ", 'DKK')");
  }
};

TEST_F(EventsTest, StoredDateForms) {
  struct Case {
    std::string stored;
    std::string want_utc; // "" = refused by RetrieveEventByID
    bool first_accepts;   // RetrieveFirstEvent also takes dd/mm/yyyy
  };
  // RetrieveEventByID returns dates converted to UTC. For example, "2024-05-01T10:00:00+02:00" is
  // 10:00 minus two hours, which gives 08:00Z. A space in place of the T is also accepted, and
  // with no offset the time stays 10:00Z under the fixture's UTC0 zone.
  const Case cases[] = {
      {"2024-05-01T10:00:00Z", "2024-05-01T10:00:00Z", true},
      {"2024-05-01T10:00:00+02:00", "2024-05-01T08:00:00Z", true},
      {"2024-05-01 10:00:00+02:00", "2024-05-01T08:00:00Z", true},
      {"2024-05-01 10:00:00", "2024-05-01T10:00:00Z", true},
      {"01/05/2024", "", true},
      {"May 1st", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    // Clearing the table leaves a single row, so RetrieveFirstEvent below sees exactly this case's
    // date.
    Exec("DELETE FROM events");
    EventRow("event__date00000001", c.stored);
    auto ev = RetrieveEventByID(*db_, EventID("event__date00000001"));
    if (c.want_utc.empty()) {
      ASSERT_FALSE(ev.ok());
      EXPECT_THAT(ev.error().message(), StartsWith("failed to parse date \"" + c.stored + "\": "));
    } else {
      ASSERT_TRUE(ev.ok()) << ev.error().message();
      EXPECT_EQ(FormatRFC3339(ev->Date.Utc()), c.want_utc);
    }
    auto first = RetrieveFirstEvent(*db_);
    // Only ok() is compared here, so a change in which date text the first-event read parses shows
    // up as a failure of this line.
    EXPECT_EQ(first.ok(), c.first_accepts);
  }
  // The offset written is kept, not only the instant.
  Exec("DELETE FROM events");
  EventRow("event__date00000001", "2024-05-01T10:00:00+02:00");
  auto ev = RetrieveEventByID(*db_, EventID("event__date00000001"));
  ASSERT_TRUE(ev.ok());
  EXPECT_EQ(FormatRFC3339(ev->Date), "2024-05-01T10:00:00+02:00");
}

TEST_F(EventsTest, RetrieveEventByIDMissingIsNoRows) {
  auto ev = RetrieveEventByID(*db_, EventID("event__missing00001"));
  ASSERT_FALSE(ev.ok());
  // A missing id yields the database's no-rows error, not a parse or scan error, so callers can
  // tell the two apart.
  EXPECT_TRUE(ev.error().IsNoRows());
}

TEST_F(EventsTest, EventsByYearIncludeBothEndsOfTheYear) {
  EventRow("event__jan1", "2024-01-01T00:00:00Z");
  EventRow("event__dec31", "2024-12-31T23:59:59Z", 1);
  EventRow("event__next", "2025-01-01T00:00:00Z");
  EventRow("event__prev", "2023-12-31T23:59:59Z");
  EntryRow("entry__1", "event__jan1", "A", 5, 0);
  // 2024-01-01T00:00:00Z and 2024-12-31T23:59:59Z are returned, while the adjacent seconds in 2023
  // and 2025 are not, so the year range is inclusive at both ends.
  auto year = RetrieveEventsByYear(*db_, 2024);
  ASSERT_TRUE(year.ok()) << year.error().message();
  ASSERT_EQ(year->size(), 2u);
  EXPECT_TRUE(year->count(EventID("event__jan1")));
  EXPECT_TRUE(year->at(EventID("event__dec31")).Synthetic);
  EXPECT_TRUE(year->at(EventID("event__jan1")).Entries.empty()); // lines are not read

  // This read takes RFC 3339 only.
  EventRow("event__spaced", "2024-05-01 10:00:00");
  // A single row in the year with a space-separated date makes the whole call fail, even though
  // RetrieveEventByID accepts that same text.
  auto refused = RetrieveEventsByYear(*db_, 2024);
  ASSERT_FALSE(refused.ok());
  EXPECT_THAT(refused.error().message(),
              StartsWith(R"(failed to parse date "2024-05-01 10:00:00": parsing time)"));
}

TEST_F(EventsTest, RetrieveEventsGroupsByYearAndRepairsInvalidLines) {
  EventRow("event__a", "2024-03-01T00:00:00Z");
  EventRow("event__b", "2023-07-01T00:00:00Z");
  EventRow("event__c", "2024-12-31T23:30:00-01:00"); // 2025 in UTC, 2024 where it was written
  EventRow("", "2024-01-01T00:00:00Z");              // skipped
  EntryRow("entry__a1", "event__a", "A", 10, 0);
  EntryRow("entry__a2", "event__a", "B", 0, 10);
  EntryRow("entry__bad", "event__a", "A", -5, 0);       // negative: dropped and deleted
  EntryRow("", "event__b", "A", -1, 0);                 // invalid without id: dropped, kept
  EntryRow("entry__orphan", "event__gone", "A", -5, 0); // not an event's line: untouched

  auto all = RetrieveEvents(*db_);
  ASSERT_TRUE(all.ok()) << all.error().message();
  // The count of three shows that the row with an empty id drops out without failing the read.
  EXPECT_EQ(all->events.size(), 3u);
  EXPECT_THAT(all->yearmap.at(2024),
              UnorderedElementsAre(EventID("event__a"), EventID("event__c")));
  EXPECT_THAT(all->yearmap.at(2023), ElementsAre(EventID("event__b")));
  const Event& a = all->events.at(EventID("event__a"));
  ASSERT_EQ(a.Entries.size(), 2u);
  EXPECT_EQ(a.Entries[0].ID, EntryID("entry__a1"));
  EXPECT_EQ(a.Entries[0].EventID, EventID("event__a"));
  // event__b's only line was invalid, so it is missing from the result, although its row is still
  // in the table.
  EXPECT_TRUE(all->events.at(EventID("event__b")).Entries.empty());
  // The leading empty line is the entry with an empty id, which is still stored. entry__bad is
  // gone and the orphan line remains.
  EXPECT_EQ(Rows("SELECT id FROM entries ORDER BY id"), "\nentry__a1\nentry__a2\nentry__orphan\n");
  // The per-account sums lost the deleted line's amount.
  EXPECT_EQ(Int("SELECT debit_sum FROM event_account_sums WHERE event_id = 'event__a' AND "
                "account_id = 'A'"),
            10);
}

TEST_F(EventsTest, EventIDsByDateAndTheFirstEvent) {
  auto none = RetrieveFirstEvent(*db_);
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(none.error().IsNoRows());

  EventRow("event__march", "2024-03-01T00:00:00Z");
  EventRow("event__jan", "2024-01-15T00:00:00Z");
  EventRow("event__feb", "2024-02-10T00:00:00Z");
  // Rows are inserted as March, January, February. They come back by date, and because
  // alphabetical order would put feb first, the order is not by id either.
  auto ids = GetAllEventIDs(*db_);
  ASSERT_TRUE(ids.ok());
  EXPECT_THAT(*ids,
              ElementsAre(EventID("event__jan"), EventID("event__feb"), EventID("event__march")));
  auto first = RetrieveFirstEvent(*db_);
  ASSERT_TRUE(first.ok());
  // The first event is the one with the earliest date, not the first row inserted.
  EXPECT_EQ(FormatRFC3339(*first), "2024-01-15T00:00:00Z");
}

} // namespace
} // namespace korvant::store
