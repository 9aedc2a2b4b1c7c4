// The ledger inspection routes, called directly on a ledger in a temporary
// working directory.
#include "posting/ledger_api.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "posting/compression.h"
#include "posting_fixture.h"
#include "store/attachments.h"
#include "store/events.h"
#include "store/notes.h"

namespace korvant::posting {
namespace {

namespace fs = std::filesystem;

// Counts the occurrences of what in text. The search resumes one character after each hit, so
// overlapping occurrences are counted too.
std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
    ++n;
  return n;
}

TEST(FormatBytes, Table) {
  // Worked cases: 1023 stays in bytes, 1024 becomes 1.0 KB and 1536 gives 1.5 KB. 1048575 is one
  // byte short of 1048576, so it stays in KB and rounds to 1024.0. INT64_MAX, just under 8 EB,
  // rounds to 8.0 EB.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},
      {5LL << 30, "5.0 GB"},
      {INT64_MAX, "8.0 EB"},
  };
  for (const auto& [size, want] : cases)
    EXPECT_EQ(formatBytes(size), want) << size;
}

TEST(WriteJSON, ErrorResponse) {
  http::Response res;
  writeJSON(res, 400, ToJson(ErrorResponse{"bad <input> & more"}));
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.Header("Content-Type"), "application/json");
  EXPECT_EQ(res.body, "{\"error\":\"bad \\u003cinput\\u003e \\u0026 more\"}\n");
}

// Adds nothing to the posting fixture; each test uses the fixture's service_, db_ and helpers such
// as AddEvent and Call.
class LedgerApiTest : public testing::PostingTest {};

TEST_F(LedgerApiTest, EventsListEmptyIsHeaderOnly) {
  // With no events the list holds only its header row and no year separator.
  auto res = Call(GetEvents(*service_), Query("GET", {}));
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(count(res.body, "main-row"), 1u);
  EXPECT_NE(res.body.find("Event id "), std::string::npos);
  EXPECT_EQ(count(res.body, "year-row"), 0u);
}

TEST_F(LedgerApiTest, EventsListSeparatorsNewestFirst) {
  // Events are added out of date order, so the expected sequence below proves the list sorts them
  // itself, newest first.
  const auto nov = AddEvent("November event", "2025-11-03T00:00:00Z");
  const auto dec = AddEvent("December event", "2024-12-01T00:00:00Z");
  const auto may = AddEvent("May event", "2025-05-10T00:00:00Z");
  const auto jun = AddEvent("June event", "2025-06-20T00:00:00Z");
  auto res = Call(GetEvents(*service_), Query("GET", {}));
  ASSERT_EQ(res.status, 200) << res.body;

  // The separators and event lines in the order they appear.
  std::regex item(
      R"re(<div class="year-row(?: quarter-row)?">([^<]*)</div>|<div>(event_[^<]*)</div>)re");
  // Group 1 captures a separator's text and group 2 an event id. seen therefore records separators
  // as "sep ..." and events by id, in page order.
  std::vector<std::string> seen;
  for (std::sregex_iterator it(res.body.begin(), res.body.end(), item), end; it != end; ++it) {
    seen.push_back((*it)[1].matched ? "sep " + (*it)[1].str() : (*it)[2].str());
  }
  // Traced order: 2025 opens the list with November. June lies in another quarter of the same
  // year, so "Q2" precedes June and May. December 2024 only gets the 2024 separator, because the
  // first event of a year gets no quarter separator.
  const std::vector<std::string> want = {"sep 2025", nov.str(),  "sep Q2", jun.str(),
                                         may.str(),  "sep 2024", dec.str()};
  EXPECT_EQ(seen, want) << res.body;
  // Each of the four events has exactly one view container.
  EXPECT_EQ(count(res.body, "<div id=\"event_view_"), 4u);
}

TEST_F(LedgerApiTest, EventsListSumsMarksAndEscaping) {
  const auto a = AddAccount("OtherExternalExpenses", "Office furniture");
  const auto b = AddAccount("LiquiedAssets", "Bank account");
  // The plain event balances 123456 minor units, which the list shows as "1,234 .56". Its label
  // carries HTML that must come out escaped.
  const auto plain =
      AddEvent("<b>Chairs</b>", "2025-03-05T00:00:00Z", {Line(a, 123456, 0), Line(b, 0, 123456)});
  // Added with "system" as the last argument. The list is expected to colour this event blue and
  // show neither the Attachments control nor the alert.
  const auto synthetic = AddEvent("Year-end closing", "2025-03-06T00:00:00Z",
                                  {Line(a, 0, 500), Line(b, 500, 0)}, "system");
  const auto documented = AddEvent("Documented event", "2025-03-07T00:00:00Z");
  // The attachment row is inserted straight through the store with no file on disk. The list only
  // needs the row to treat the event as documented.
  store::Attachment att{store::CreateAttachmentID(), documented, "a.pdf", "data/attachment/x.pdf",
                        "application/pdf",           10,         {},      ""};
  ASSERT_TRUE(store::InsertAttachment(*db_, att).ok());

  auto res = Call(GetEvents(*service_), Query("GET", {}));
  ASSERT_EQ(res.status, 200) << res.body;
  const std::string& body = res.body;
  // Cuts one event's block out of the page. The block runs from the main-row opening before that
  // event's id cell up to that event's view container.
  auto lineOf = [&](const store::EventID& id) {
    auto start = body.rfind("<div class=\"main-row", body.find("<div>" + id.str() + "</div>"));
    return body.substr(start, body.find("<div id=\"event_view_" + id.str(), start) - start);
  };
  const std::string p = lineOf(plain);
  EXPECT_NE(p.find("<div>&lt;b&gt;Chairs&lt;/b&gt;</div>"), std::string::npos) << p;
  // The formatted amount appears twice in the plain event's block.
  EXPECT_EQ(count(p, "1,234 .56"), 2u) << p;
  EXPECT_NE(p.find("Attachments"), std::string::npos);
  // The plain event has lines but no attachment, so its block carries the alert mark.
  EXPECT_NE(p.find("ALERT ⚠"), std::string::npos);
  // The event date 2025-03-05 is shown as dd/mm/yyyy, that is 05/03/2025.
  EXPECT_NE(p.find("<div class=\"col-center\">05/03/2025</div>"), std::string::npos) << p;
  EXPECT_NE(p.find("hx-delete=\"/api/event?id=" + plain.str() + "\""), std::string::npos);

  const std::string s = lineOf(synthetic);
  // The system-sourced event gets the blue class, and neither its attachments control nor its
  // alert is shown.
  EXPECT_NE(s.find("main-row event-view blue"), std::string::npos) << s;
  EXPECT_EQ(s.find("Attachments"), std::string::npos) << s;
  EXPECT_EQ(s.find("ALERT"), std::string::npos) << s;

  const std::string d = lineOf(documented);
  // With one attachment registered, the event keeps its Attachments control and loses the alert.
  EXPECT_NE(d.find("Attachments"), std::string::npos);
  EXPECT_EQ(d.find("ALERT"), std::string::npos) << d;
}

TEST_F(LedgerApiTest, EventLinesWithSections) {
  const auto a = AddAccount("OtherExternalExpenses", "Office furniture");
  const auto ev = AddEvent("Chairs bought", "2025-03-05T00:00:00Z", {Line(a, 2500, 0)});
  auto res = Call(EventHandler(*service_), Query("GET", {{"id", ev.str()}}));
  ASSERT_EQ(res.status, 200);
  // The single 2500 line shows as 25 .00 after its account section name. Two entry-view rows are
  // expected for this one line.
  EXPECT_EQ(count(res.body, "<div class=\"main-row entry-view"), 2u) << res.body;
  EXPECT_NE(res.body.find("<div>OtherExternalExpenses</div><div class=\"col-right\">25 .00</div>"),
            std::string::npos)
      << res.body;

  // A line whose account is not registered ends the list with the error text.
  const store::AccountID ghost("acco__OEE_AAAAAAAAAAAA");
  // This account id is well formed but never registered, so the line's account lookup fails. The
  // answer stays 200 and ends with the error text.
  const auto ev2 = AddEvent("Chairs bought", "2025-03-05T00:00:00Z", {Line(ghost, 100, 0)});
  res = Call(EventHandler(*service_), Query("GET", {{"id", ev2.str()}}));
  EXPECT_EQ(res.status, 200);
  EXPECT_NE(res.body.find("Failed to retrieve account from id of entry: "), std::string::npos)
      << res.body;
}

TEST_F(LedgerApiTest, DeleteEventRoutes) {
  const auto ev = AddEvent("Chairs bought", "2025-03-05T00:00:00Z");
  auto h = EventHandler(*service_);

  // A malformed id is refused with 500 and no trigger header.
  auto res = Call(h, Query("DELETE", {{"id", "event_x"}}));
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body, "invalid id\n");
  EXPECT_EQ(res.Header("HX-Trigger"), "");

  // A well-formed id with no event still fails at deletion. rfind at position 0 checks that the
  // body starts with the given prefix.
  res = Call(h, Query("DELETE", {{"id", "event__AAAAAAAAAAAA"}}));
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body.rfind("failed to delete events: ", 0), 0u) << res.body;
  EXPECT_EQ(res.Header("HX-Trigger"), "");

  // Only a successful deletion sets HX-Trigger to itemDeleted, and the event then reads back as no
  // rows.
  res = Call(h, Query("DELETE", {{"id", ev.str()}}));
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "");
  EXPECT_EQ(res.Header("HX-Trigger"), "itemDeleted");
  EXPECT_TRUE(store::RetrieveEventByID(*db_, ev).error().IsNoRows());

  // Another method on the same route gets an empty 200.
  res = Call(h, Query("PUT", {{"id", ev.str()}}));
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "");

  // The form route: a malformed id is a parse failure and deletes nothing.
  const auto ev2 = AddEvent("Desk bought", "2025-03-06T00:00:00Z");
  // The form route reads the id from the eventid form field, not from the query.
  auto del = DeleteEvent(*service_);
  http::Request bad;
  bad.method = "POST";
  bad.form.emplace("eventid", "event_x");
  res = Call(del, bad);
  // The malformed id fails while the form is parsed, so 400 is answered and ev2 is still stored.
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.body, "failed to parse form\n");
  ASSERT_TRUE(store::RetrieveEventByID(*db_, ev2).ok());

  http::Request good;
  good.method = "POST";
  good.form.emplace("eventid", ev2.str());
  // A valid form deletion answers 200 without the HX-Trigger header that the query route sets.
  res = Call(del, good);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.Header("HX-Trigger"), "");
  EXPECT_TRUE(store::RetrieveEventByID(*db_, ev2).error().IsNoRows());
}

TEST_F(LedgerApiTest, EventHistoryRows) {
  auto h = EventLogHandler(*service_);
  // Without an id the history route answers 400.
  auto res = Call(h, Query("GET", {}));
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.body, "missing id\n");

  // A well-formed id without records answers 200 with a placeholder text rather than an error.
  res = Call(h, Query("GET", {{"id", "event__AAAAAAAAAAAA"}}));
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_NE(res.body.find("No history found for this event."), std::string::npos);

  const auto a = AddAccount("OtherExternalExpenses", "Office furniture");
  const auto ev = AddEvent("<i>Chairs</i>", "2025-03-05T00:00:00Z", {Line(a, 2500, 0)});
  // The clock is moved before deleting, so the deletion record carries the 2025-06-02 08:30:15
  // time checked below.
  now_ = ParseRFC3339("2025-06-02T08:30:15Z")->ToSys();
  // The deletion goes through the store directly and appends a second record for the event.
  ASSERT_TRUE(store::DeleteEvent(*db_, ev, store::UserID("user"), service_->clock).ok());

  res = Call(h, Query("GET", {{"id", ev.str()}}));
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.Header("Content-Type"), "text/html; charset=utf-8");
  const std::string& body = res.body;
  EXPECT_EQ(body.find("No history found"), std::string::npos);
  // The posted record's row escapes the label and shows a posted badge. The time shown is the
  // record's time, not the event date 2025-03-05.
  EXPECT_NE(body.find("<div class=\"main-row event-view\"><div>&lt;i&gt;Chairs&lt;/i&gt;</div>"
                      "<div class=\"col-center status-badge status-posted\">posted</div>"
                      "<div>2025-06-01 10:00:00</div></div>"),
            std::string::npos)
      << body;
  // The history shows raw minor units, 2500 rather than 25 .00, and the empty credit as a blank
  // cell.
  EXPECT_NE(body.find("<div>" + a.str() + "</div><div>DKK</div><div>2500</div><div></div>"),
            std::string::npos)
      << body;
  // The deletion record is marked red, names the deleted event in its label and shows the moved
  // clock's time.
  EXPECT_NE(body.find("<div class=\"main-row event-view red\"><div>Deletion of event " + ev.str() +
                      "</div><div class=\"col-center status-badge status-deleted\">"
                      "deleted</div><div>2025-06-02 08:30:15</div></div>"),
            std::string::npos)
      << body;
  // Only the record with lines has the lines' sub-header.
  EXPECT_EQ(count(body, "account id "), 1u);
}

TEST_F(LedgerApiTest, NotesListShowsNoneForMissingPrimo) {
  const auto a = AddAccount("FixedMaterialAssets", "Chairs and desks");
  // The note has a 2024 year state with an ultimo but no primo, and a 2025 state with both.
  store::Note note;
  note.ID = store::CreateNoteID();
  note.Section = store::SectionName("FixedMaterialAssets");
  note.Account = a;
  note.Label = "Chairs";
  note.LifeSpan[2024] = 60;
  // Traced by the expectations below, the pair 50000 and 10000 shows as 400 .00 and the pair 50000
  // and 20000 as 300 .00.
  note.YearStates[2024].Ultimos[store::Currency("DKK")] = {50000, 10000};
  note.YearStates[2025].Primos[store::Currency("DKK")] = {50000, 10000};
  note.YearStates[2025].Ultimos[store::Currency("DKK")] = {50000, 20000};
  ASSERT_TRUE(store::InsertNotes(*db_, note).ok());

  auto res = Call(GetNotes(*service_), Query("GET", {}));
  ASSERT_EQ(res.status, 200) << res.body;
  const std::string& body = res.body;
  // The note's header row lists note id, section and account id in that order.
  EXPECT_NE(body.find("<div class=\"main-row\"><div>" + note.ID.str() +
                      "</div><div>FixedMaterialAssets</div><div>" + a.str() + "</div>"),
            std::string::npos)
      << body;
  // The 2024 block must come before the 2025 block, so the slice between the two holds only the
  // 2024 amounts.
  const auto y2024 = body.find("year: 2024");
  const auto y2025 = body.find("year: 2025");
  ASSERT_NE(y2024, std::string::npos);
  ASSERT_LT(y2024, y2025);
  const std::string first = body.substr(y2024, y2025 - y2024);
  // The missing 2024 primo shows a blank amount and NONE in place of a currency.
  EXPECT_NE(first.find("<div>Primo</div><div class=\"col-right\">__ .__</div><div>NONE</div>"),
            std::string::npos)
      << first;
  EXPECT_NE(first.find("<div>Ultimo</div><div class=\"col-right\">400 .00</div><div>DKK</div>"),
            std::string::npos)
      << first;
  // In 2025 the primo is present, so NONE must not appear after the 2025 heading.
  const std::string second = body.substr(y2025);
  EXPECT_EQ(second.find("NONE"), std::string::npos);
  EXPECT_NE(second.find("<div>Primo</div><div class=\"col-right\">400 .00</div><div>DKK</div>"),
            std::string::npos);
  EXPECT_NE(second.find("<div>Ultimo</div><div class=\"col-right\">300 .00</div><div>DKK</div>"),
            std::string::npos);
}

TEST_F(LedgerApiTest, AccountsGroupedResultsThenBalance) {
  // The revenue label contains HTML to check escaping in the accounts list.
  const auto rev = AddAccount("Revenue", "Sales <abroad>");
  const auto bank = AddAccount("LiquiedAssets", "Bank account");
  auto res = Call(GetAccounts(*service_), Query("GET", {}));
  ASSERT_EQ(res.status, 200) << res.body;
  const std::string& body = res.body;
  // The results header must precede the revenue account, and the balance header must come after it
  // and before the bank account.
  const auto results = body.find("<div class=\"year-row\">Results↓</div>");
  const auto balance = body.find("<div class=\"year-row\">Balance↓</div>");
  ASSERT_NE(results, std::string::npos);
  ASSERT_NE(balance, std::string::npos);
  const auto revRow = body.find(rev.str());
  const auto bankRow = body.find(bank.str());
  EXPECT_LT(results, revRow);
  EXPECT_LT(revRow, balance);
  EXPECT_LT(balance, bankRow);
  EXPECT_NE(body.find("<div>Sales &lt;abroad&gt;</div>"), std::string::npos);
  // Every section of the layout has its row, accounts or not.
  EXPECT_EQ(count(body, "main-row section-row"), 33u);
}

TEST_F(LedgerApiTest, ChainVerifyReportsFirstBrokenRecord) {
  // Two events give two chained records, which verify as two.
  AddEvent("Chairs bought", "2025-03-05T00:00:00Z");
  const auto ev = AddEvent("Desk bought", "2025-03-06T00:00:00Z");
  auto h = VerifyChainHandler(*service_);
  auto res = Call(h, Query("GET", {}));
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_NE(res.body.find("<div class=\"chain-verify green\">Chain verified: 2 records</div>"),
            std::string::npos)
      << res.body;

  {
    // The label is changed by raw SQL that bypasses the store, so the stored hash no longer
    // matches. The block confines the acquired connection to this one statement.
    auto conn = db_->Acquire();
    conn->exec("UPDATE event_logs SET label = 'Desk sold' WHERE event_id = '" + ev.str() + "'");
  }
  res = Call(h, Query("GET", {}));
  ASSERT_EQ(res.status, 200) << res.body;
  // The report names the record that fails, its event and the reason.
  EXPECT_NE(res.body.find("<div class=\"chain-verify red\">Chain broken at record event_log_"),
            std::string::npos)
      << res.body;
  EXPECT_NE(res.body.find("(event " + ev.str() + "): hash does not match"), std::string::npos)
      << res.body;
}

// ---------------------------------------------------------------------------
// Attachments.

class AttachmentApiTest : public testing::PostingTest {
public:
  // 300 identical object lines make a large, repetitive document. The upload test checks that the
  // stored compressed file is smaller than it.
  std::string pdf_ = [] {
    std::string s = "%PDF-1.7\n";
    for (int i = 0; i < 300; ++i)
      s += "2 0 obj << /Length 44 >> stream BT /F1 12 Tf ET endobj\n";
    return s;
  }();
};

TEST_F(AttachmentApiTest, UploadRecordsUncompressedSizeAndDownloadRestoresBytes) {
  const auto ev = AddEvent("Chairs bought", "2025-03-05T00:00:00Z");
  auto h = Attachment(*service_);

  // Refusals are checked in turn: no file, a malformed id, a name not ending in .pdf, and content
  // without the PDF signature ("hello").
  auto res = Call(h, Multipart({{"id", ev.str()}}));
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.body, "no file provided\n");
  res = Call(h, Multipart({{"id", "event_x"}}, "attachment", "a.pdf", pdf_));
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.body, "invalid id\n");
  res = Call(h, Multipart({{"id", ev.str()}}, "attachment", "a.txt", pdf_));
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.body, "attachment must be a PDF\n");
  res = Call(h, Multipart({{"id", ev.str()}}, "attachment", "a.pdf", "hello"));
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.body, "attachment is not a valid PDF\n");

  // The name holds quotes, which come back backslash-escaped in Content-Disposition.
  res = Call(h, Multipart({{"id", ev.str()}}, "attachment", "Faktura \"1\".PDF", pdf_));
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.body, "");
  auto list = store::RetrieveAttachmentByEventID(*db_, ev);
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 1u);
  const store::Attachment a = list->front();
  // The file is stored compressed as the attachment id plus .pdf.zst, while Size records the
  // uncompressed length.
  EXPECT_EQ(a.Path, "data/attachment/" + a.ID.str() + ".pdf.zst");
  EXPECT_EQ(a.Size, static_cast<std::int64_t>(pdf_.size()));
  EXPECT_LT(fs::file_size(a.Path), pdf_.size());

  // A download restores the exact original bytes.
  res = Call(h, Query("GET", {{"id", a.ID.str()}}));
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.body, pdf_);
  EXPECT_EQ(res.Header("Content-Type"), "application/pdf");
  EXPECT_EQ(res.Header("Content-Disposition"), "inline; filename=\"Faktura \\\"1\\\".PDF\"");
  EXPECT_EQ(res.Header("X-Content-Type-Options"), "nosniff");
  // No Last-Modified header is sent.
  EXPECT_EQ(res.Header("Last-Modified"), "");

  // Byte ranges of the restored document.
  auto ranged = [&](const std::string& range) {
    // Each call builds a fresh GET for the attachment with one Range header added.
    http::Request req = Query("GET", {{"id", a.ID.str()}});
    req.headers.emplace("Range", range);
    return Call(h, req);
  };
  const std::string size = std::to_string(pdf_.size());
  // The range 0-4 is inclusive, five bytes: "%PDF-".
  res = ranged("bytes=0-4");
  EXPECT_EQ(res.status, 206);
  EXPECT_EQ(res.body, "%PDF-");
  EXPECT_EQ(res.Header("Content-Range"), "bytes 0-4/" + size);
  // A suffix range takes the last six bytes.
  res = ranged("bytes=-6");
  EXPECT_EQ(res.status, 206);
  EXPECT_EQ(res.body, pdf_.substr(pdf_.size() - 6));
  res = ranged("bytes=" + size + "-");
  EXPECT_EQ(res.status, 416);
  EXPECT_EQ(res.Header("Content-Range"), "bytes */" + size);
  // A request for several ranges is not split; the whole file comes back with 200.
  res = ranged("bytes=0-1,4-5");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, pdf_);
}

TEST_F(AttachmentApiTest, DownloadAndDeleteFailures) {
  auto h = Attachment(*service_);
  // An unknown well-formed id gives 404 to both download and delete.
  auto res = Call(h, Query("GET", {{"id", "attach__AAAAAAAAAAAA"}}));
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(res.body, "attachment not found\n");
  res = Call(h, Query("DELETE", {{"id", "attach__AAAAAAAAAAAA"}}));
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(res.body, "attachment not found\n");

  const auto ev = AddEvent("Chairs bought", "2025-03-05T00:00:00Z");
  // A registered file that has gone missing, and one that does not decompress.
  fs::create_directories("data/attachment");
  // gone points to a file that is never written. broken points to a file whose content is not zstd
  // data.
  store::Attachment gone{store::CreateAttachmentID(), ev, "a.pdf", "data/attachment/gone.pdf",
                         "application/pdf",           1,  {},      ""};
  store::Attachment broken{store::CreateAttachmentID(), ev, "b.pdf", "data/attachment/b.pdf.zst",
                           "application/pdf",           1,  {},      ""};
  korvant::testing::WriteFile(broken.Path, "not zstd");
  ASSERT_TRUE(store::InsertAttachment(*db_, gone).ok());
  ASSERT_TRUE(store::InsertAttachment(*db_, broken).ok());
  // A missing file and one that fails to decompress are told apart by their 500 messages.
  res = Call(h, Query("GET", {{"id", gone.ID.str()}}));
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body, "failed to open attachment\n");
  res = Call(h, Query("GET", {{"id", broken.ID.str()}}));
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body, "failed to decompress attachment\n");

  // Deleting removes row and file.
  res = Call(h, Query("DELETE", {{"id", broken.ID.str()}}));
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "");
  // Deleting removes the file and the row even when the file cannot be decompressed.
  EXPECT_FALSE(fs::exists(broken.Path));
  EXPECT_TRUE(store::RetrieveAttachmentFile(*db_, broken.ID).error().IsNoRows());

  // An unrecognised method gets an empty 200.
  res = Call(h, Query("PATCH", {{"id", gone.ID.str()}}));
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "");
}

TEST_F(AttachmentApiTest, StoredPathsOutsideDataAreNeverFollowed) {
  const auto ev = AddEvent("Chairs bought", "2025-03-05T00:00:00Z");
  fs::create_directories("data/attachment");
  // secret.pdf lies in the working directory, outside data, and the link inside data/attachment
  // points to it.
  korvant::testing::WriteFile("secret.pdf", "%PDF-secret");
  fs::create_symlink(fs::absolute("secret.pdf"), "data/attachment/link.pdf");
  // Four ways to reach the outside file: a plain relative path, a path climbing out of data, an
  // absolute path and a symlink inside data/attachment.
  const std::string paths[] = {"secret.pdf", "data/../secret.pdf", fs::absolute("secret.pdf"),
                               "data/attachment/link.pdf"};
  auto h = Attachment(*service_);
  for (const std::string& path : paths) {
    // 11 is the length of "%PDF-secret".
    store::Attachment row{store::CreateAttachmentID(), ev, "s.pdf", path,
                          "application/pdf",           11, {},      ""};
    ASSERT_TRUE(store::InsertAttachment(*db_, row).ok());
    auto res = Call(h, Query("GET", {{"id", row.ID.str()}}));
    // Each such path is refused on download with the same message a missing file gets.
    EXPECT_EQ(res.status, 500) << path;
    EXPECT_EQ(res.body, "failed to open attachment\n") << path;
    // Deletion fails with 500 too, and the outside file stays in place.
    res = Call(h, Query("DELETE", {{"id", row.ID.str()}}));
    EXPECT_EQ(res.status, 500) << path;
    EXPECT_TRUE(fs::exists("secret.pdf")) << path;
  }
}

TEST_F(AttachmentApiTest, DeclaredTypeOtherThanPDFIsNotServedAsIs) {
  const auto ev = AddEvent("Chairs bought", "2025-03-05T00:00:00Z");
  auto h = Attachment(*service_);
  // The content starts with %PDF-, so it passes the signature check, while the part's declared
  // type is text/html.
  auto res = Call(h, Multipart({{"id", ev.str()}}, "attachment", "x.pdf",
                               "%PDF-<script>alert(1)</script>", "text/html"));
  ASSERT_EQ(res.status, 200) << res.body;
  auto list = store::RetrieveAttachmentByEventID(*db_, ev);
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 1u);
  // The declared type is stored as given.
  EXPECT_EQ(list->front().Type, "text/html");
  res = Call(h, Query("GET", {{"id", list->front().ID.str()}}));
  EXPECT_EQ(res.status, 200);
  // On download the file is sent as application/octet-stream, not as the stored type.
  EXPECT_EQ(res.Header("Content-Type"), "application/octet-stream");
}

TEST_F(AttachmentApiTest, AttachmentListWithUploadRow) {
  const auto ev = AddEvent("Chairs bought", "2025-03-05T00:00:00Z");
  // 1536 bytes is the 1.5 KB case of the FormatBytes table. The filename holds HTML to check
  // escaping.
  store::Attachment a{store::CreateAttachmentID(), ev,   "<scan>.pdf", "data/attachment/x.pdf",
                      "application/pdf",           1536, {},           ""};
  ASSERT_TRUE(store::InsertAttachment(*db_, a).ok());
  auto res = Call(GetAttachments(*service_), Query("GET", {{"id", ev.str()}}));
  ASSERT_EQ(res.status, 200) << res.body;
  const std::string& body = res.body;
  // Three attachment-view rows are expected for this single stored attachment.
  EXPECT_EQ(count(body, "main-row attachment-view"), 3u) << body;
  EXPECT_NE(body.find("<div>&lt;scan&gt;.pdf</div>"), std::string::npos);
  EXPECT_NE(body.find("<div>1.5 KB</div>"), std::string::npos);
  EXPECT_NE(body.find("hx-delete=\"/api/attachment?id=" + a.ID.str() + "\""), std::string::npos);
  // The hidden input carries the event id for the upload.
  EXPECT_NE(body.find("<input type=\"hidden\" name=\"id\" value=\"" + ev.str() + "\">"),
            std::string::npos);
  // The register's own insertion time, as dd/mm/yyyy.
  EXPECT_TRUE(std::regex_search(body, std::regex(R"(<div>\d\d/\d\d/\d{4}</div>)")));

  // The id is echoed into the hidden input even when it is not valid, with the quote written as
  // &#34; and the angle brackets as entities.
  res = Call(GetAttachments(*service_), Query("GET", {{"id", "\"><x>"}}));
  EXPECT_NE(res.body.find("value=\"&#34;&gt;&lt;x&gt;\""), std::string::npos) << res.body;
}

} // namespace
} // namespace korvant::posting
