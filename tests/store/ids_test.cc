/*
 * Tests how identifiers are generated and validated. This covers random and seeded base-62 text,
 * the prefixed identifier kinds, account identifiers with section shorthands and their mirrored
 * siblings, and section lookup that falls back to the accounts table. Random draws are checked for
 * length, alphabet and freshness, including after fork; seeded draws are compared with fixed
 * strings. Validation cases pin the length and separator rules for each kind by example. The
 * section test opens a real database, runs CreateSchema and inserts an account before resolving.
 */
#include "store/ids.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "store/accounts.h"
#include "store/schema.h"
#include "support/temp_dir.h"

namespace korvant::store {
namespace {

// Requiring a non-empty string means an empty suffix fails these checks, whatever isBase62 returns
// for "".
bool allBase62(const std::string& s) { return !s.empty() && isBase62(s); }

TEST(RandomBase62, RequestedLengthOverAlphabetOnly) {
  // 2,000 draws of 12 bytes each meet rejected bytes (>= 248) many times over.
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    std::string s = randomBase62(12);
    ASSERT_EQ(s.size(), 12u);
    ASSERT_TRUE(allBase62(s)) << s;
    seen.insert(s);
  }
  // 2000 distinct values out of 62^12 (about 3.2e21) possible ones. A repeat would point to reused
  // random bytes rather than chance.
  EXPECT_EQ(seen.size(), 2000u);
  EXPECT_EQ(randomBase62(100).size(), 100u);
  // A length of zero gives the empty string rather than an error.
  EXPECT_EQ(randomBase62(0), "");
}

TEST(RandomBase62, ForkedChildDrawsOtherBytesThanItsParent) {
  // Identifiers come from a block of random bytes drawn ahead; a child made
  // by fork must not repeat what its parent hands out next.
  randomBase62(12);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::string id = randomBase62(32);
    // The child reports through the pipe and its exit status. _exit skips the exit handlers and
    // static destructors that the forked copy of the test process would otherwise run.
    ssize_t written = ::write(fds[1], id.data(), id.size());
    ::_exit(written == 32 ? 0 : 1);
  }
  ::close(fds[1]);
  std::string parent = randomBase62(32);
  char buf[32];
  // The read waits for the child's write, so both identifiers exist before they are compared.
  ASSERT_EQ(::read(fds[0], buf, sizeof buf), 32);
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Two independent 32-character draws are equal only by negligible chance, so equality would mean
  // the child and parent shared bytes.
  EXPECT_NE(std::string(buf, sizeof buf), parent);
}

TEST(DeterministicBase62, KnownValues) {
  // Expected values computed independently with Python's big integers
  // (SHA-256 digest as a big-endian integer, repeated divmod by 62).
  struct Case {
    std::string seed;
    int length;
    std::string want;
  } cases[] = {
      {"abc", 12, "vab5RpW6i5Hz"},
      {"Bank DKK", 12, "wZrmdcGJ448t"},
      {"", 12, "5IxLHpeEWjUS"},
      // Past ~43 digits the quotient reaches zero and is reseeded with "abc:<i>".
      {"abc", 50, "vab5RpW6i5Hzn7YMlm3bwca0d8ruKxk8q0Ejbm5KUDiZQ7TOWD"},
  };
  for (const auto& c : cases) {
    // 62^43 is just above 2^256, so a SHA-256 digest supplies about 43 digits. The 50-character
    // value for "abc" begins with the 12-character one, so a longer length extends the same digit
    // sequence instead of changing it.
    EXPECT_EQ(deterministicBase62(c.seed, c.length), c.want) << c.seed << "/" << c.length;
  }
}

TEST(CreateAccountID, ShorthandAndLength) {
  struct Case {
    std::string section;
    std::string prefix;
    std::size_t length;
  } cases[] = {
      {"FixedMaterialAssets", "acco__FMA_", 22},
      {"acc_dep_fixed_material", "acco__FMA-D_", 24},
      {"acc_dep_Receivables", "acco__REC-D_", 24},  // has a shorthand, though not a valid section
      {"Revenue", "acco__REV_", 22},
  };
  // The length is the prefix plus 12 suffix characters: "acco__FMA_" has 10 characters, giving 22,
  // and "acco__FMA-D_" has 12, giving 24.
  for (const auto& c : cases) {
    auto id = CreateAccountID(SectionName(c.section));
    ASSERT_TRUE(id.ok()) << c.section;
    EXPECT_EQ(id->str().size(), c.length) << id->str();
    EXPECT_EQ(id->str().substr(0, c.prefix.size()), c.prefix);
    EXPECT_TRUE(allBase62(id->str().substr(c.prefix.size())));
    EXPECT_TRUE(id->Validate()) << id->str();
  }
}

TEST(CreateAccountID, UnknownSectionFails) {
  auto id = CreateAccountID(SectionName("Nope"));
  ASSERT_FALSE(id.ok());
  // The error message includes the section name exactly as given.
  EXPECT_EQ(id.error().message(), "failed to convert section: no shorthand mapped for section Nope");
}

TEST(CreateAccountID, SeededIsStableEmptySeedIsRandom) {
  SectionName section("LiquiedAssets");
  // Only the first seed is used: adding "ignored" changes nothing. The suffix equals
  // deterministicBase62("abc", 12) from the known-values test.
  auto a = CreateAccountID(section, {"abc", "ignored"});
  auto b = CreateAccountID(section, {"abc"});
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->str(), "acco__LIQ_vab5RpW6i5Hz");
  EXPECT_EQ(*a, *b);
  // An empty seed falls back to a random suffix, so two calls give different identifiers.
  auto r1 = CreateAccountID(section, {""});
  auto r2 = CreateAccountID(section, {""});
  ASSERT_TRUE(r1.ok() && r2.ok());
  EXPECT_NE(*r1, *r2);
}

TEST(CreateIDs, FormsValidateAndLose12thCharacter) {
  // Each kind is its prefix, one more underscore, then 12 base-62 characters. For example,
  // "entry_" has 6 characters, so 6+1+12 = 19; "event_log_" has 10, so 10+1+12 = 23.
  auto check = [](const auto& id, const std::string& prefix, std::size_t length) {
    using Id = std::decay_t<decltype(id)>;
    EXPECT_EQ(id.str().size(), length) << id.str();
    EXPECT_EQ(id.str().substr(0, prefix.size() + 1), prefix + "_");
    EXPECT_TRUE(allBase62(id.str().substr(prefix.size() + 1)));
    EXPECT_TRUE(id.Validate()) << id.str();
    // Dropping the last character must fail validation, so a suffix one character short is caught
    // for every kind.
    EXPECT_FALSE(Id(id.str().substr(0, length - 1)).Validate()) << id.str();
  };
  check(CreateEntryID(), "entry_", 19);
  check(CreateEventID(), "event_", 19);
  check(CreateEventLogID(), "event_log_", 23);
  check(CreateNoteID(), "note_", 18);
  check(CreateAttachmentID(), "attach_", 20);
  // The alert identifier is checked only for its length ("alert__" is 7 characters, plus 12) and
  // its prefix; Validate is not called on it.
  AlertID alert = CreateAlertID();
  EXPECT_EQ(alert.str().size(), 19u);
  EXPECT_EQ(alert.str().substr(0, 7), "alert__");
}

TEST(IdentifierValidate, PrefixedKinds) {
  EXPECT_TRUE(EntryID("x_123456789012").Validate());        // no prefix, one underscore + 12
  EXPECT_TRUE(EntryID("entry_x_12345678901!").Validate());  // characters are not checked
  EXPECT_FALSE(EntryID("entry__1234567890123").Validate());
  EXPECT_FALSE(EntryID("entry123456789012").Validate());  // no underscore after the prefix
  EXPECT_FALSE(EntryID("").Validate());
  // "log" and a 13-byte remainder.
  EXPECT_FALSE(EventID("event_log__123456789012").Validate());
  // The same text that fails as an EventID passes as an EventLogID, so each kind checks against
  // its own prefix.
  EXPECT_TRUE(EventLogID("event_log__123456789012").Validate());
  EXPECT_TRUE(NoteID("note__123456789012").Validate());
  EXPECT_TRUE(AttachmentID("attach__123456789012").Validate());
  // Eleven characters after "attach__" fail, so the random part must be complete.
  EXPECT_FALSE(AttachmentID("attach__12345678901").Validate());
}

TEST(IdentifierValidate, AccountID) {
  struct Case {
    std::string id;
    bool valid;
  } cases[] = {
      {"acco__123456789012", true},           // no shorthand
      {"acco__FMA_123456789abc", true},       // known shorthand
      {"acco__FMA-D_123456789abc", true},     // shorthand with a hyphen
      {"acco__FMA_123456789ab", false},       // 11-character suffix
      {"acco__XYZ_123456789abc", false},      // unknown shorthand
      {"acco__FMA_12345678-abc", false},      // hyphen in the suffix
      {"acco__12345678901-", false},          // non-base62, no shorthand
      {"acco_", false},                       // shorter than six characters
      {"acco_FMA_123456789abc", false},       // one underscore
      {"", false},
  };
  // Judging by the XYZ and sibling cases, a shorthand segment counts only when it is a known one.
  // Otherwise the text after "acco__" is checked as a plain suffix.
  for (const auto& c : cases) EXPECT_EQ(AccountID(c.id).Validate(), c.valid) << c.id;
}

TEST(CurrencyAndClass, ExactValuesOnly) {
  for (const char* ok : {"DKK", "EUR", "USD"}) EXPECT_TRUE(Currency(ok).Validate()) << ok;
  // Matching is exact: lower case, a trailing space and an unlisted code all fail.
  for (const char* bad : {"", "dkk", "GBP", "DKK "}) EXPECT_FALSE(Currency(bad).Validate()) << bad;
  for (const char* ok : {"B", "C_Medium", "C_Large", "D"}) EXPECT_TRUE(Class(ok).Validate()) << ok;
  // "C" on its own fails, so that class needs its size suffix, and case matters.
  for (const char* bad : {"", "C", "b", "C_medium"}) EXPECT_FALSE(Class(bad).Validate()) << bad;
}

TEST(SiblingChar, MirrorsAlphabet) {
  EXPECT_EQ(siblingChar('0'), 'z');
  EXPECT_EQ(siblingChar('z'), '0');
  EXPECT_EQ(siblingChar('9'), 'q');
  EXPECT_EQ(siblingChar('A'), 'p');
  EXPECT_EQ(siblingChar('-'), 0);
  // Applying siblingChar twice gives back every alphabet character, so the mapping is its own
  // inverse.
  for (char c : kBase62Alphabet) EXPECT_EQ(siblingChar(siblingChar(c)), c);
}

TEST(SiblingAccountID, MirrorsSuffixKeepsShorthandAndRoundTrips) {
  struct Case {
    std::string id;
    std::string sibling;
  } cases[] = {
      {"acco__FMA_09Azaa000000", "acco__FMA_zqp0PPzzzzzz"},
      {"acco__09Azaa000000", "acco__zqp0PPzzzzzz"},
  };
  // Only the 12-character suffix is mirrored, one character at a time ('0'→'z', 'A'→'p', 'a'→'P').
  // "acco__" and the shorthand are kept, and mirroring again restores the input.
  for (const auto& c : cases) {
    auto sibling = SiblingAccountID(AccountID(c.id));
    ASSERT_TRUE(sibling.ok()) << c.id;
    EXPECT_EQ(sibling->str(), c.sibling);
    auto back = SiblingAccountID(*sibling);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->str(), c.id);
  }
  auto generated = CreateAccountID(SectionName("FixedMaterialAssets"));
  ASSERT_TRUE(generated.ok());
  // A randomly generated identifier also round-trips, not just the fixed cases above.
  auto twice = SiblingAccountID(*SiblingAccountID(*generated));
  ASSERT_TRUE(twice.ok());
  EXPECT_EQ(*twice, *generated);
}

TEST(SiblingAccountID, Failures) {
  // "XYZ" is not a known shorthand, so everything after "acco__" is taken as the suffix, and its
  // '_' fails the base-62 check.
  auto unknown = SiblingAccountID(AccountID("acco__XYZ_abc"));
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message(),
            "invalid account id acco__XYZ_abc: non-base62 character '_' in suffix");
  // "acct__" is not the required "acco__" prefix, so this fails before the suffix is looked at.
  auto prefix = SiblingAccountID(AccountID("acct__FMA_abc"));
  ASSERT_FALSE(prefix.ok());
  EXPECT_EQ(prefix.error().message(), "invalid account id acct__FMA_abc: missing prefix");
}

TEST(AccountIDSection, ShorthandOrRegister) {
  testing::TempDir dir;
  auto db = Db::Open(dir.str() + "/app.db");
  ASSERT_TRUE(db.ok());
  ASSERT_TRUE(CreateSchema(**db).ok());
  ASSERT_TRUE(InsertAccount(**db, {AccountID("acco__123456789012"), SectionName("Equity"),
                                   "Capital", "c"})
                  .ok());

  // A known shorthand resolves without any matching account row, even though "whatever" is not a
  // 12-character base-62 suffix.
  auto by_shorthand = AccountIDSection(**db, AccountID("acco__FMA-D_whatever"));
  ASSERT_TRUE(by_shorthand.ok());
  EXPECT_EQ(by_shorthand->str(), "acc_dep_fixed_material");

  // Without a shorthand, the section is read from the account row inserted above.
  auto by_register = AccountIDSection(**db, AccountID("acco__123456789012"));
  ASSERT_TRUE(by_register.ok());
  EXPECT_EQ(by_register->str(), "Equity");

  auto missing = AccountIDSection(**db, AccountID("acco__999999999999"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(),
            "failed to resolve section for account acco__999999999999: sql: no rows in result set");
  // The wrapped error still reports no rows, so a missing account can be told apart from other
  // failures.
  EXPECT_TRUE(missing.error().IsNoRows());

  auto no_prefix = AccountIDSection(**db, AccountID("FMA_123"));
  ASSERT_FALSE(no_prefix.ok());
  // The prefix check fails before any database lookup is attempted.
  EXPECT_EQ(no_prefix.error().message(), "invalid account id FMA_123: missing prefix");
}

}  // namespace
}  // namespace korvant::store
