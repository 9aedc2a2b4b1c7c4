/*
 * Exercises the year-end rebuilds over a BooksTest ledger. ReloadUltimos sums each account's
 * postings per year and currency into the ultimo table. ReloadNotes derives each note's per-year
 * states from the ultimos of the note's account and its sibling. Because ReloadNotes reads
 * ultimos, the notes tests call Reload first and set service().YearRange to the years the notes
 * should cover. The failure tests add a database trigger that refuses one insert, then check that
 * no partial rows remain.
 */
#include "books/year_end.h"

#include <gtest/gtest.h>

#include "books_fixture.h"
#include "store/notes.h"
#include "store/ultimo.h"

namespace korvant::books {
namespace {

using testing::BooksTest;
using testing::Line;
using testing::Record;

const store::Currency kDKK("DKK");
const store::Currency kEUR("EUR");

class YearEndTest : public BooksTest {
 protected:
  // Reads one account-year's balances. On failure the expectation fails and an empty map is
  // returned, so the caller's comparison still runs.
  std::map<store::Currency, store::UltimoBalance> Ultimo(const store::AccountID& id, int year) {
    auto u = store::RetrieveUltimoByAccountID(*db_, id, year);
    EXPECT_TRUE(u.ok()) << u.error().message();
    return u.ok() ? u->Balance : std::map<store::Currency, store::UltimoBalance>{};
  }
  void Reload() {
    Status st = ReloadUltimos(service());
    ASSERT_TRUE(st.ok()) << st.error().message();
  }
};

TEST_F(YearEndTest, UltimosSumEachYearPerAccountAndCurrency) {
  // A zone west of UTC: the year must come from the offset stored with the
  // date, not from the server's zone.
  store::testing::ScopedTz west("EST5");
  auto bank = Account("LiquiedAssets");
  auto revenue = Account("Revenue");
  // SourceInfo 'system' marks this one-line event as synthetic, and the first case expects its 5
  // to be counted anyway.
  auto synthetic = Record(store::CreateEventID().str(), {Line(bank.str(), 5, 0)}, "sys",
                          "2024-06-01T00:00:00Z");
  synthetic.SourceInfo = "system";
  Append(synthetic);
  Post("2024-02-01T00:00:00Z", {Line(bank.str(), 100, 0), Line(revenue.str(), 0, 100)});
  Post("2024-03-01T00:00:00Z", {Line(bank.str(), 0, 40), Line(revenue.str(), 40, 0)});
  Post("2024-04-01T00:00:00Z", {Line(bank.str(), 7, 0, "EUR"), Line(revenue.str(), 0, 7, "EUR")});
  Post("2025-01-01T00:00:00Z", {Line(bank.str(), 1000, 0)});       // 31 Dec 2024 in EST
  Post("2024-12-31T23:30:00-02:00", {Line(bank.str(), 2000, 0)});  // 2025 in UTC

  // Bank's 2024 DKK debit is 100 (Feb) + 5 (synthetic) + 2000 (the -02:00 event, still 2024 at its
  // own offset) = 2105. Its credit is the 40 from March. EUR is summed separately as 7/0.
  struct Case {
    const char* name;
    store::AccountID account;
    int year;
    std::map<store::Currency, store::UltimoBalance> want;
  } cases[] = {
      {"bank 2024 in two currencies, synthetic event counted",
       bank,
       2024,
       {{kDKK, {100 + 5 + 2000, 40}}, {kEUR, {7, 0}}}},
      {"bank 2025: the midnight-UTC new year", bank, 2025, {{kDKK, {1000, 0}}}},
      {"revenue 2024", revenue, 2024, {{kDKK, {40, 100}}, {kEUR, {0, 7}}}},
      {"no entries that year", revenue, 2023, {}},
  };
  for (int run = 1; run <= 2; ++run) {  // a second run overwrites, never adds
    Reload();
    for (const auto& c : cases) EXPECT_EQ(Ultimo(c.account, c.year), c.want) << c.name;
  }
  // There are five rows: bank 2024 DKK and EUR, bank 2025 DKK, and revenue 2024 DKK and EUR. After
  // two runs the count is still 5, so rows are replaced rather than added.
  EXPECT_EQ(Int("SELECT COUNT(*) FROM ultimo"), 5);
}

TEST_F(YearEndTest, RowsOfVanishedYearsKeepTheirSums) {
  auto bank = Account("LiquiedAssets");
  auto gone = Post("2023-05-01T00:00:00Z", {Line(bank.str(), 300, 0)});
  Post("2024-05-01T00:00:00Z", {Line(bank.str(), 10, 0)});
  Reload();
  // After the 2023 event is deleted, 2023 has no postings left, yet its earlier ultimo row still
  // holds 300.
  ASSERT_TRUE(store::DeleteEvent(*db_, gone, store::UserID("user"), clock()).ok());
  Reload();
  EXPECT_EQ(Ultimo(bank, 2023), (std::map<store::Currency, store::UltimoBalance>{
                                    {kDKK, {300, 0}}}));
  EXPECT_EQ(Ultimo(bank, 2024), (std::map<store::Currency, store::UltimoBalance>{
                                    {kDKK, {10, 0}}}));
}

TEST_F(YearEndTest, UltimoFailureWritesNoRowAtAll) {
  auto first = store::AccountID("acco__LIQ_000000000001");
  auto last = store::AccountID("acco__LIQ_zzzzzzzzzzzz");
  Post("2024-05-01T00:00:00Z", {Line(first.str(), 10, 0), Line(last.str(), 0, 10)});
  // The trigger refuses only the row for last. The expected count of 0 shows that the row for
  // first does not survive either.
  Exec("CREATE TRIGGER refuse BEFORE INSERT ON ultimo WHEN NEW.account_id = '" + last.str() +
       "' BEGIN SELECT RAISE(ABORT, 'refused'); END");

  Status st = ReloadUltimos(service());
  ASSERT_FALSE(st.ok());
  // The store's 'insert ultimo <account>' message and the trigger's text are nested under the
  // rebuild's own prefix.
  EXPECT_EQ(st.error().message(),
            "failed to insert new ultimo: insert ultimo acco__LIQ_zzzzzzzzzzzz: refused");
  EXPECT_EQ(Int("SELECT COUNT(*) FROM ultimo"), 0);  // the first account's row was rolled back
}

class NotesReloadTest : public YearEndTest {
 protected:
  // Each note has a 2023 lifespan of 60, a scrap value of 5000 and FiFo set. The reload tests
  // check that these fields come back unchanged.
  store::Note MakeNote(const store::AccountID& account, const std::string& section) {
    store::Note n;
    n.ID = store::CreateNoteID();
    n.Section = store::SectionName(section);
    n.Account = account;
    n.Label = "van";
    n.ScrapValue = 5000;
    n.FiFo = true;
    n.LifeSpan = {{2023, 60}};
    Status st = store::InsertNotes(*db_, n);
    EXPECT_TRUE(st.ok()) << st.error().message();
    return n;
  }
  store::Note Read(const store::NoteID& id) {
    auto n = store::RetrieveNoteByID(*db_, id);
    EXPECT_TRUE(n.ok()) << n.error().message();
    return n.ok() ? *n : store::Note{};
  }
};

TEST_F(NotesReloadTest, YearStatesFollowTheUltimosOfAssetAndSibling) {
  auto asset = Account("FixedMaterialAssets", "van");
  auto bank = Account("LiquiedAssets");
  store::Note note = MakeNote(asset, "FixedMaterialAssets");
  // The test expects ReloadNotes to create the account at this derived id if it does not exist.
  auto sibling = store::SiblingAccountID(asset);
  ASSERT_TRUE(sibling.ok());

  Post("2023-02-01T00:00:00Z", {Line(asset.str(), 80000, 0), Line(bank.str(), 0, 80000)});
  Post("2023-12-31T00:00:00Z", {Line(sibling->str(), 0, 16000)});
  Post("2025-03-01T00:00:00Z", {Line(asset.str(), 500, 0, "EUR")});
  // The years are set by hand so that 2024, which has no postings, is still covered.
  service().YearRange = {2023, 2024, 2025};
  Reload();

  Status st = ReloadNotes(service());
  ASSERT_TRUE(st.ok()) << st.error().message();
  // The sibling account was created, in the paired section.
  auto created = store::RetrieveAccountByID(*db_, *sibling);
  ASSERT_TRUE(created.ok());
  // The sibling of a FixedMaterialAssets account goes into section acc_dep_fixed_material.
  EXPECT_EQ(created->Section.str(), "acc_dep_fixed_material");

  store::Note got = Read(note.ID);
  const store::BalanceByCurrency u2023{{kDKK, {80000, 0}}};
  const store::BalanceByCurrency u2025{{kEUR, {500, 0}}};
  // 2023 takes the asset's ultimo (80000 debit) and the sibling's (16000 credit). 2024 has no
  // postings, but its third field holds 2023's asset ultimo. 2025 has only the EUR 500.
  std::map<int, store::NoteYear> want = {
      {2023, {u2023, {{kDKK, {0, 16000}}}, {}}},
      {2024, {{}, {}, u2023}},
      {2025, {u2025, {}, {}}},  // 2024's Ultimos were empty
  };
  EXPECT_EQ(got.YearStates, want);
  // Everything else written back as loaded.
  EXPECT_EQ(got.LifeSpan, note.LifeSpan);
  EXPECT_EQ(got.ScrapValue, 5000);
  EXPECT_TRUE(got.FiFo);

  // A second start finds the sibling instead of creating another.
  ASSERT_TRUE(ReloadNotes(service()).ok());
  EXPECT_EQ(Int("SELECT COUNT(*) FROM accounts WHERE section = 'acc_dep_fixed_material'"), 1);
  EXPECT_EQ(Read(note.ID).YearStates, want);
}

TEST_F(NotesReloadTest, EmptyYearRangeDropsEveryState) {
  auto asset = Account("FixedMaterialAssets");
  store::Note note = MakeNote(asset, "FixedMaterialAssets");
  Post("2024-02-01T00:00:00Z", {Line(asset.str(), 100, 0)});
  Reload();
  service().YearRange = {2024};
  ASSERT_TRUE(ReloadNotes(service()).ok());
  ASSERT_EQ(Read(note.ID).YearStates.size(), 1u);

  // An empty YearRange must clear the single 2024 state the previous run wrote, while LifeSpan
  // stays as stored.
  service().YearRange = {};
  ASSERT_TRUE(ReloadNotes(service()).ok());
  EXPECT_TRUE(Read(note.ID).YearStates.empty());
  EXPECT_EQ(Read(note.ID).LifeSpan, note.LifeSpan);
}

TEST_F(NotesReloadTest, FailuresLeaveEveryNoteAsItWas) {
  auto asset = Account("FixedMaterialAssets");
  store::Note good = MakeNote(asset, "FixedMaterialAssets");
  // Only 2024 is requested, so a successful run would give the good note one state. An empty
  // YearStates after each failure shows that nothing was written.
  service().YearRange = {2024};

  {
    // A note on an account whose section has no depreciation sibling.
    auto revenue = Account("Revenue");
    store::Note bad = MakeNote(revenue, "Revenue");
    Status st = ReloadNotes(service());
    ASSERT_FALSE(st.ok());
    // Revenue has no mapped sibling section, so the whole reload fails and even the good note
    // stays unwritten.
    EXPECT_EQ(st.error().message(), "failed to sibling account id: no sibling section mapped for Revenue");
    EXPECT_TRUE(Read(good.ID).YearStates.empty());
    // The bad note is removed, life rows first, so that the next block fails only on its own
    // trigger.
    Exec("DELETE FROM notes_life WHERE note_id = '" + bad.ID.str() + "'");
    Exec("DELETE FROM notes WHERE id = '" + bad.ID.str() + "'");
  }
  {
    // The write of one note fails: none of them is written.
    auto other = Account("FixedMaterialAssets", "other");
    store::Note refused = MakeNote(other, "FixedMaterialAssets");
    Exec("CREATE TRIGGER refuse BEFORE INSERT ON notes_life WHEN NEW.note_id = '" +
         refused.ID.str() + "' BEGIN SELECT RAISE(ABORT, 'refused'); END");
    Status st = ReloadNotes(service());
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), "Failed to insert note: failed to insert note life: refused");
    EXPECT_TRUE(Read(good.ID).YearStates.empty());
    // The refused note's stored lifespan is unchanged after its rewrite failed.
    EXPECT_EQ(Read(refused.ID).LifeSpan, refused.LifeSpan);
  }
}

}  // namespace
}  // namespace korvant::books
