/*
 * Tests storing notes together with their life-span rows and their per-year, per-currency state
 * rows. It covers a full round trip, reads by section and of all notes, and how insert and full
 * update act as one transaction when a constraint or trigger refuses a row. Each test opens a
 * fresh database in a temporary directory and creates the schema. Some rows are written with raw
 * SQL to reach states the insert path does not produce. stateAccessor is tested on its own,
 * without a database.
 */
#include "store/notes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store/schema.h"
#include "support/temp_dir.h"

namespace korvant::store {
namespace {

using ::testing::StartsWith;

class NotesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Db::Open(dir_.str() + "/app.db");
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    db_ = std::move(*opened);
    ASSERT_TRUE(CreateSchema(*db_).ok());
  }
  void Exec(const std::string& sql) {
    auto conn = db_->Acquire();
    conn->exec(sql);
  }
  // The argument is spliced into the query, so callers below pass either a bare table name or a
  // table followed by a WHERE clause.
  int Count(const std::string& table) {
    auto conn = db_->Acquire();
    return conn->execAndGet("SELECT COUNT(*) FROM " + table).getInt();
  }

  korvant::testing::TempDir dir_;
  std::unique_ptr<Db> db_;
};

const Currency kDKK("DKK");
const Currency kEUR("EUR");

// A note that uses every part: two life-span years and state rows of three kinds across two years
// and two currencies. A round trip therefore touches each child table and each state type.
Note van() {
  Note n;
  n.ID = NoteID("note__000000000001");
  n.Section = SectionName("FixedMaterialAssets");
  n.Account = AccountID("acco__FMA_000000000001");
  n.Label = "Van";
  n.ScrapValue = 2000000;
  n.FiFo = true;
  n.LifeSpan = {{2023, 60}, {2024, 48}};
  n.YearStates[2023].Ultimos[kDKK] = {10000000, 0};
  n.YearStates[2023].Depreciation[kDKK] = {0, 1600000};
  n.YearStates[2024].Primos[kDKK] = {8400000, 0};
  n.YearStates[2024].Primos[kEUR] = {100, 0};
  n.YearStates[2024].Ultimos[kEUR] = {0, 7};
  return n;
}

// A note with no life-span or state rows, and with FiFo left false.
Note plain(const std::string& suffix, const std::string& section) {
  Note n;
  n.ID = NoteID("note__" + suffix);
  n.Section = SectionName(section);
  n.Account = AccountID("acco__" + suffix);
  n.Label = "Plain " + suffix;
  return n;
}

TEST_F(NotesTest, RoundTrip) {
  ASSERT_TRUE(InsertNotes(*db_, van()).ok());
  ASSERT_TRUE(InsertNotes(*db_, plain("000000000002", "FixedMaterialAssets")).ok());
  ASSERT_TRUE(InsertNotes(*db_, plain("000000000003", "CurrentMaterialAssets")).ok());

  auto one = RetrieveNoteByID(*db_, van().ID);
  ASSERT_TRUE(one.ok()) << one.error().message();
  // Equality compares the nested maps, so each state row must come back under its own year,
  // currency and kind.
  EXPECT_EQ(*one, van());

  auto empty = RetrieveNoteByID(*db_, NoteID("note__000000000002"));
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, plain("000000000002", "FixedMaterialAssets"));
  EXPECT_TRUE(empty->LifeSpan.empty());
  EXPECT_TRUE(empty->YearStates.empty());
  EXPECT_FALSE(empty->FiFo);

  // The section read leaves out the CurrentMaterialAssets note; the full read below returns all
  // three notes.
  auto fixed = RetrieveNotesBySection(*db_, SectionName("FixedMaterialAssets"));
  ASSERT_TRUE(fixed.ok());
  EXPECT_THAT(*fixed, ::testing::UnorderedElementsAre(van(), plain("000000000002",
                                                                   "FixedMaterialAssets")));
  auto all = RetrieveAllNotes(*db_);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->size(), 3u);
}

TEST_F(NotesTest, FifoIsTrueOnlyForOne) {
  // The stored flag here is 2, and it reads back as false, so only 1 counts as true.
  Exec("INSERT INTO notes VALUES ('note__x', 'X', 'S', 'acc', 0, 2)");
  auto note = RetrieveNoteByID(*db_, NoteID("note__x"));
  ASSERT_TRUE(note.ok());
  EXPECT_FALSE(note->FiFo);
}

TEST_F(NotesTest, UnknownStateTypeFailsTheRead) {
  ASSERT_TRUE(InsertNotes(*db_, van()).ok());
  // State type 3 is not a known kind. The error names the note and the year, and RetrieveAllNotes
  // fails with the same message instead of skipping the note.
  Exec("INSERT INTO notes_state VALUES ('note__000000000001', 2025, 'DKK', 1, 0, 3)");
  auto one = RetrieveNoteByID(*db_, van().ID);
  ASSERT_FALSE(one.ok());
  EXPECT_EQ(one.error().message(),
            "note note__000000000001 year 2025: unknown note state type 3");
  auto all = RetrieveAllNotes(*db_);
  ASSERT_FALSE(all.ok());
  EXPECT_EQ(all.error().message(), one.error().message());
}

TEST_F(NotesTest, ReadFailures) {
  auto missing = RetrieveNoteByID(*db_, NoteID("note__nothing"));
  ASSERT_FALSE(missing.ok());
  // When the note is not found, the no-rows error is kept underneath the scan message.
  EXPECT_EQ(missing.error().message(), "failed to scan note: sql: no rows in result set");
  EXPECT_TRUE(missing.error().IsNoRows());

  // A NULL in the scrap value fails the scan, and with it the whole list read.
  Exec("INSERT INTO notes VALUES ('note__null', 'X', 'S', 'acc', NULL, 0)");
  auto null_scrap = RetrieveAllNotes(*db_);
  ASSERT_FALSE(null_scrap.ok());
  EXPECT_THAT(null_scrap.error().message(), StartsWith("failed to scan note: "));
}

TEST_F(NotesTest, SecondNoteForAccountFailsAndLeavesNothing) {
  ASSERT_TRUE(InsertNotes(*db_, van()).ok());
  Note again = van();
  again.ID = NoteID("note__000000000009");
  Status s = InsertNotes(*db_, again);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(),
            "failed to insert note: UNIQUE constraint failed: notes.account_id");
  // The first note and its two life rows remain, and nothing of the second note is left behind.
  EXPECT_EQ(Count("notes"), 1);
  EXPECT_EQ(Count("notes_life"), 2);
}

TEST_F(NotesTest, FailingStateRowRollsBackTheWholeNote) {
  // The database refuses one state row after the note and its life rows went in.
  Exec("CREATE TRIGGER refuse AFTER INSERT ON notes_state WHEN NEW.currency = 'EUR' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // van() has EUR state rows for 2024, so the note and its life rows are already written when the
  // trigger fires. The zero counts show all three tables were rolled back together.
  Status s = InsertNotes(*db_, van());
  ASSERT_FALSE(s.ok());
  EXPECT_THAT(s.error().message(), StartsWith("failed to insert note state (type="));
  EXPECT_THAT(s.error().message(), ::testing::EndsWith("): refused"));
  EXPECT_EQ(Count("notes"), 0);
  EXPECT_EQ(Count("notes_life"), 0);
  EXPECT_EQ(Count("notes_state"), 0);
}

TEST_F(NotesTest, UpdateFullNotesReplacesEverything) {
  ASSERT_TRUE(InsertNotes(*db_, van()).ok());
  Note next = van();
  next.Label = "Van (rebuilt)";
  next.ScrapValue = 0;
  next.FiFo = false;
  next.LifeSpan = {{2024, 36}};
  next.YearStates.erase(2023);
  next.YearStates[2024].Depreciation[kDKK] = {0, 5};
  // Life rows go from two to one and the 2023 states disappear, so an update removes the old child
  // rows rather than merging with them.
  ASSERT_TRUE(UpdateFullNotes(*db_, next).ok());
  auto read = RetrieveNoteByID(*db_, next.ID);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, next);
  EXPECT_EQ(Count("notes_life"), 1);
  EXPECT_EQ(Count("notes_state WHERE year = 2023"), 0);

  // An account without a note gets one with the given identifier.
  Note fresh = plain("000000000005", "FixedImaterialAssets");
  fresh.LifeSpan = {{2024, 12}};
  // For an account that has no note yet, UpdateFullNotes inserts one under the given identifier.
  ASSERT_TRUE(UpdateFullNotes(*db_, fresh).ok());
  auto created = RetrieveNoteByID(*db_, fresh.ID);
  ASSERT_TRUE(created.ok());
  EXPECT_EQ(*created, fresh);
}

TEST_F(NotesTest, UpdateWithForeignIdentifierRollsBack) {
  ASSERT_TRUE(InsertNotes(*db_, van()).ok());
  Note wrong = van();
  wrong.ID = NoteID("note__999999999999");
  wrong.Label = "changed";
  // The account already has a note under another identifier, and the life rows for the new
  // identifier fail the foreign key. The stored note is unchanged, so the label change was rolled
  // back as well.
  Status s = UpdateFullNotes(*db_, wrong);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "failed to insert note life: FOREIGN KEY constraint failed");
  auto read = RetrieveNoteByID(*db_, van().ID);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, van());
}

TEST(StateAccessor, PicksTheMapOfTheKind) {
  // stateAccessor returns a result that wraps a pointer to the map for the given kind, which is
  // why it is dereferenced twice. Writes through it land in this NoteYear.
  NoteYear year;
  (**stateAccessor(year, StateUltimo))[kDKK] = {1, 0};
  (**stateAccessor(year, StateDepreciation))[kDKK] = {2, 0};
  (**stateAccessor(year, StatePrimo))[kDKK] = {3, 0};
  EXPECT_EQ(year.Ultimos[kDKK].Debit, 1);
  EXPECT_EQ(year.Depreciation[kDKK].Debit, 2);
  EXPECT_EQ(year.Primos[kDKK].Debit, 3);
  // A kind outside the known ones gives an error that includes the number, here -1.
  auto bad = stateAccessor(year, static_cast<NoteStateType>(-1));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "unknown note state type -1");
}

}  // namespace
}  // namespace korvant::store
