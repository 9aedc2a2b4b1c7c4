/*
 * Checks service start-up against real files and a real ledger: loadConfig reading a company JSON
 * file, the format of randomID, and InitServiceHanler building a ServiceHandler. Each config test
 * uses its own TempDir. InitServiceTest runs start-up with the fixture directory as the working
 * directory, so the relative data/config.json resolves there. Each Init call builds a new handler
 * from the ledger as it is at that moment, so events appended between calls change what the next
 * handler reports. Alerts are compared as message-plus-event strings, so one comparison checks
 * both their order and their content.
 */
#include "books/service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

#include "store/attachments.h"
#include "store/ledger_fixture.h"
#include "support/temp_dir.h"

namespace korvant::books {
namespace {

using korvant::testing::TempDir;
using korvant::testing::WriteFile;
using store::testing::LedgerTest;
using store::testing::Line;
using store::testing::Record;
using store::testing::Rfc;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// --- loadConfig ---------------------------------------------------------

TEST(LoadConfig, MissingFileIsNotConfigured) {
  TempDir dir;
  auto got = loadConfig(dir.str() + "/config.json");
  // A missing file is not an error. The result is ok, with found false and a default config: empty
  // name, zero CVR and zero inception.
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_FALSE(got->found);
  EXPECT_EQ(got->config.Name, "");
  EXPECT_EQ(got->config.CVR, 0);
  EXPECT_TRUE(got->config.Inception.IsZero());
}

// Keys match regardless of case, and unknown keys (an array, a null) are skipped. Every case must
// decode to the same seven field values.
TEST(LoadConfig, ReadsFieldsWithoutRegardToCase) {
  struct Case {
    const char* name;
    const char* json;
  };
  const Case cases[] = {
      {"exact", R"({"Name":"Acme ApS","Address":"Vej 1","City":"8000 Aarhus","Currency":"DKK",
                    "Class":"B","Inception":"2024-03-01T00:00:00Z","CVR":12345678})"},
      {"lower", R"({"name":"Acme ApS","address":"Vej 1","city":"8000 Aarhus","currency":"DKK",
                    "class":"B","inception":"2024-03-01T00:00:00Z","cvr":12345678})"},
      {"mixed with unknown keys", R"({"NAME":"Acme ApS","aDdReSs":"Vej 1","City":"8000 Aarhus",
                    "Currency":"DKK","CLASS":"B","Inception":"2024-03-01T00:00:00Z",
                    "Cvr":12345678,"Extra":[1,2],"Fonts":null})"},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh directory, so no case reads the file left by another.
    TempDir dir;
    WriteFile(dir.path() / "config.json", c.json);
    auto got = loadConfig((dir.path() / "config.json").string());
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
    EXPECT_TRUE(got->found) << c.name;
    const CompanyConfig& cfg = got->config;
    EXPECT_EQ(cfg.Name, "Acme ApS") << c.name;
    EXPECT_EQ(cfg.Address, "Vej 1") << c.name;
    EXPECT_EQ(cfg.City, "8000 Aarhus") << c.name;
    EXPECT_EQ(cfg.Currency.value, "DKK") << c.name;
    EXPECT_EQ(cfg.Class.value, "B") << c.name;
    // Inception is compared through FormatRFC3339, so this checks the parsed instant as rendered
    // in UTC, not the raw input string.
    EXPECT_EQ(FormatRFC3339(cfg.Inception), "2024-03-01T00:00:00Z") << c.name;
    EXPECT_EQ(cfg.CVR, 12345678) << c.name;
  }
}

// {} fills no field yet still sets found. Being configured means the file exists and parses, not
// that any field holds a value.
TEST(LoadConfig, EmptyObjectCountsAsConfigured) {
  TempDir dir;
  WriteFile(dir.path() / "config.json", "{}");
  auto got = loadConfig((dir.path() / "config.json").string());
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(got->found);
  EXPECT_EQ(got->config.Name, "");
}

TEST(LoadConfig, DecodeFailuresNameTheFile) {
  struct Case {
    const char* name;
    const char* json;
    const char* detail;
  };
  // CVR 1.5 is a number but not an integer, so it fails like a string does. The message must start
  // with the parsing prefix and the path. An empty detail matches any message, so those cases
  // check only the prefix.
  const Case cases[] = {
      {"cvr as string", R"({"CVR":"12345678"})", "CVR"},
      {"cvr with a fraction", R"({"CVR":1.5})", "CVR"},
      {"name as number", R"({"Name":7})", "Name"},
      {"inception not rfc3339", R"({"Inception":"01/03/2024"})", "01/03/2024"},
      {"inception as number", R"({"Inception":5})", "Inception"},
      {"not json", "{\"Name\":", ""},
      {"array", "[]", "array"},
      {"empty file", "", ""},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = (dir.path() / "config.json").string();
    WriteFile(path, c.json);
    auto got = loadConfig(path);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_THAT(got.error().message(), StartsWith("parsing config file " + path + ": ")) << c.name;
    EXPECT_THAT(got.error().message(), HasSubstr(c.detail)) << c.name;
  }
}

TEST(LoadConfig, UnreadableFileIsAReadError) {
  TempDir dir;
  const std::string path = (dir.path() / "config.json").string();
  // A directory at the config path exists but cannot be read. It is reported under the reading
  // prefix rather than the parsing one, with the system error nested after a second 'read <path>'.
  std::filesystem::create_directory(path);
  auto got = loadConfig(path);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(),
            "reading config file " + path + ": read " + path + ": is a directory");
}

// --- randomID -------------------------------------------------------------

TEST(RandomID, NineteenCharactersOfLowerHexAfterThePrefix) {
  // 19 is the three-character 'id-' prefix plus 16 lowercase hex digits.
  const std::regex form("^id-[0-9a-f]{16}$");
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string id = randomID();
    EXPECT_EQ(id.size(), 19u);
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  // All 50 draws must differ; a set smaller than 50 means two draws collided.
  EXPECT_EQ(seen.size(), 50u);
}

// --- InitServiceHanler ------------------------------------------------------

class InitServiceTest : public LedgerTest {
 public:
  // Start-up reads data/config.json relative to the working directory.
  std::unique_ptr<ServiceHandler> Init() {
    // The working directory is switched to the fixture directory around the call, so
    // data/config.json is looked up beneath it.
    korvant::testing::ScopedCwd cwd(dir_.path());
    auto s = InitServiceHanler(*db_, clock());
    EXPECT_TRUE(s.ok()) << s.error().message();
    // On failure the expectation has already been recorded and nullptr is returned, so callers
    // guard with ASSERT_TRUE(s).
    return s.ok() ? std::move(s).value() : nullptr;
  }
  Result<std::unique_ptr<ServiceHandler>> TryInit() {
    korvant::testing::ScopedCwd cwd(dir_.path());
    // Unlike Init, this returns the Result as is, so a test can inspect a start-up error.
    return InitServiceHanler(*db_, clock());
  }
  void Event(const std::string& id, const std::string& date) {
    // A balanced two-line event with no attachments, so each one raises a missing-attachment
    // alert.
    Append(Record(id, {Line("A", 100, 0), Line("B", 0, 100)}, "label", date));
  }
  static std::vector<std::string> AlertEvents(const ServiceHandler& s) {
    std::vector<std::string> out;
    // For example, 'Event missing attachment event__one'.
    for (const Alert& a : s.alerts) out.push_back(a.Message + " " + a.Event.value);
    return out;
  }
};

TEST_F(InitServiceTest, YearRangeRunsFromFirstEventToThisYear) {
  SetNow("2025-06-01T12:00:00Z");
  auto empty = Init();
  ASSERT_TRUE(empty);
  // With no events the range is just the clock's current year, 2025.
  EXPECT_EQ(empty->YearRange, std::vector<int>{2025});

  Event("event__first", "2021-03-15T00:00:00Z");
  auto s = Init();
  ASSERT_TRUE(s);
  // A first event in 2021 with now in 2025 gives every year from 2021 through 2025.
  EXPECT_EQ(s->YearRange, (std::vector<int>{2021, 2022, 2023, 2024, 2025}));
  EXPECT_EQ(s->attachmentsDir, "data/attachment/");
  EXPECT_EQ(s->BookRef().use_count(), 0);  // no figures until the first build
}

TEST_F(InitServiceTest, FirstEventAfterThisYearLeavesNoYears) {
  SetNow("2024-06-01T12:00:00Z");
  Event("event__future", "2026-01-10T00:00:00Z");
  auto s = Init();
  ASSERT_TRUE(s);
  // The first event's year, 2026, is after now's year, 2024, so the range is empty rather than
  // reversed.
  EXPECT_TRUE(s->YearRange.empty());
}

TEST_F(InitServiceTest, FirstYearIsTakenAtTheStoredOffset) {
  // Midnight UTC on New Year's Day is still the old year in New York.
  store::testing::ScopedTz zone("EST5");
  SetNow("2025-06-01T12:00:00Z");
  Event("event__newyear", "2025-01-01T00:00:00Z");
  auto s = Init();
  ASSERT_TRUE(s);
  // The event is stored at UTC midnight, and EST5 local time would put it in 2024. The range is
  // still {2025}, so the year comes from the stored offset.
  EXPECT_EQ(s->YearRange, std::vector<int>{2025});
}

TEST_F(InitServiceTest, ConfigurationFile) {
  auto none = Init();
  ASSERT_TRUE(none);
  // With no data/config.json, start-up succeeds but reports not configured.
  EXPECT_FALSE(none->Configured());

  std::filesystem::create_directories(dir_.path() / "data");
  WriteFile(dir_.path() / "data/config.json", R"({"name":"Acme","cvr":42})");
  auto s = Init();
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->Configured());
  EXPECT_EQ(s->ConfigCopy().Name, "Acme");
  EXPECT_EQ(s->ConfigCopy().CVR, 42);

  WriteFile(dir_.path() / "data/config.json", R"({"CVR":"42"})");
  // A config that fails to decode makes start-up fail. The error wraps loadConfig's message, which
  // carries the relative path.
  auto bad = TryInit();
  ASSERT_FALSE(bad.ok());
  EXPECT_THAT(bad.error().message(),
              StartsWith("failed to load config: parsing config file data/config.json: "));
}

TEST_F(InitServiceTest, SetConfigMarksConfigured) {
  auto s = Init();
  ASSERT_TRUE(s);
  CompanyConfig c;
  c.Name = "New";
  // SetConfig marks the handler configured even though no config file exists in the fixture
  // directory.
  s->SetConfig(c);
  EXPECT_TRUE(s->Configured());
  EXPECT_EQ(s->ConfigCopy().Name, "New");
}

TEST_F(InitServiceTest, AlertsForUndocumentedEventsInDateOrder) {
  Event("event__march", "2024-03-01T00:00:00Z");
  Event("event__january", "2024-01-15T00:00:00Z");
  auto documented = Record("event__documented", {Line("A", 1, 0), Line("B", 0, 1)}, "doc",
                           "2024-01-01T00:00:00Z");
  // The documented event gets two attachments and must raise no alert. It is dated earliest, so it
  // would otherwise head the list.
  for (int i = 0; i < 2; ++i) {
    documented.Attachments.push_back(store::Attachment{
        store::CreateAttachmentID(), documented.EventID, "a.pdf", "data/attachment/a.pdf",
        "application/pdf", 3, ZonedTime::FromSys(now_), "pdf"});
  }
  Append(documented);
  Event("event__february", "2024-02-10T00:00:00Z");

  auto s = Init();
  ASSERT_TRUE(s);
  // Events were appended March, January, February, yet the alerts run January, February, March.
  // Alerts are therefore ordered by event date, not by append order.
  EXPECT_EQ(AlertEvents(*s), (std::vector<std::string>{
                                 "Event missing attachment event__january",
                                 "Event missing attachment event__february",
                                 "Event missing attachment event__march",
                             }));
  // Event alerts carry no entry or reference, and every alert id starts with alert__.
  for (const Alert& a : s->alerts) {
    EXPECT_TRUE(a.Entry.value.empty());
    EXPECT_TRUE(a.Reference.value.empty());
    EXPECT_THAT(a.ID.value, StartsWith("alert__"));
  }
}

TEST_F(InitServiceTest, BrokenChainStartsWithAnAlertNamingTheEvent) {
  Event("event__one", "2024-01-01T00:00:00Z");
  Event("event__two", "2024-01-02T00:00:00Z");
  Event("event__three", "2024-01-03T00:00:00Z");
  // Rewriting the stored label of the middle record breaks the hash chain there, and the alert
  // must name that event.
  Exec("UPDATE event_logs SET label = 'tampered' WHERE event_id = 'event__two'");

  auto s = Init();
  ASSERT_TRUE(s);
  EXPECT_THAT(AlertEvents(*s), ::testing::Contains("Event log hash chain broken event__two"));
}

TEST_F(InitServiceTest, WrongTipNamesTheLastRecordsEvent) {
  Event("event__one", "2024-01-01T00:00:00Z");
  Event("event__two", "2024-01-02T00:00:00Z");
  // The records stay intact but the stored tip hash is overwritten, so the alert names the event
  // of the last record.
  Exec("UPDATE chain_state SET tip_hash = 'x'");

  auto s = Init();
  ASSERT_TRUE(s);
  EXPECT_THAT(AlertEvents(*s), ::testing::Contains("Event log hash chain broken event__two"));
}

TEST_F(InitServiceTest, IntactChainRaisesNoChainAlert) {
  Event("event__one", "2024-01-01T00:00:00Z");
  auto s = Init();
  ASSERT_TRUE(s);
  // Exactly one alert, the attachment one: no chain alert.
  EXPECT_EQ(AlertEvents(*s), std::vector<std::string>{"Event missing attachment event__one"});
}

}  // namespace
}  // namespace korvant::books
