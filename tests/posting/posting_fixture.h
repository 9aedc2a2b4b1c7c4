// A ledger in a temporary working directory, a service object over it with a
// fixed clock, the embedded templates loaded, and request builders for
// calling handlers directly.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "books/service.h"
#include "platform/http/message.h"
#include "platform/templates.h"
#include "platform/timefmt.h"
#include "store/accounts.h"
#include "store/event_log.h"
#include "store/schema.h"
#include "support/temp_dir.h"

namespace korvant::posting::testing {

// Each test gets a fresh database file in its own temporary directory with the schema created, and
// a service whose clock reads now_.
class PostingTest : public ::testing::Test {
public:
  // The templates are loaded once per suite, before any test's SetUp.
  static void SetUpTestSuite() { LoadTemplates(); }

  void SetUp() override {
    auto opened = store::Db::Open((dir_.path() / "app.db").string());
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    db_ = std::move(*opened);
    ASSERT_TRUE(store::CreateSchema(*db_).ok());
    // The clock lambda reads now_ on each call, so a test can move time between calls. The service
    // therefore must not outlive the fixture.
    service_ = std::make_unique<books::ServiceHandler>(*db_, [this] { return now_; });
    // The relative path resolves against cwd_, which is the temporary directory, so attachments
    // stay inside it.
    service_->attachmentsDir = "data/attachment/";
  }

  // Appends the first record of an event dated date (RFC 3339) with lines.
  store::EventID AddEvent(const std::string& label, const std::string& date,
                          std::vector<store::Entry> lines = {}, std::string source = "web form") {
    // The date must parse as RFC 3339, because the result is dereferenced. A failed insert is
    // recorded as a non-fatal failure, and the event ID is still returned.
    store::EventConstructure r;
    r.ID = store::CreateEventLogID();
    r.EventID = store::CreateEventID();
    r.Label = label;
    r.Date = *ParseRFC3339(date);
    r.CreatedBy = store::UserID("user");
    r.SourceInfo = std::move(source);
    r.Status = store::EventStatus("posted");
    r.Entries = std::move(lines);
    // The ID is copied before r is moved into InsertEvent, because r is unusable afterwards.
    store::EventID id = r.EventID;
    Status st = store::InsertEvent(*db_, std::move(r), service_->clock);
    EXPECT_TRUE(st.ok()) << st.error().message();
    return id;
  }

  // The ID is generated from the section, and the category is always "cat".
  store::AccountID AddAccount(const std::string& section, const std::string& label) {
    auto id = store::CreateAccountID(store::SectionName(section));
    EXPECT_TRUE(id.ok());
    EXPECT_TRUE(store::InsertAccount(*db_, {*id, store::SectionName(section), label, "cat"}).ok());
    return *id;
  }

  static store::Entry Line(const store::AccountID& account, std::int64_t debit, std::int64_t credit,
                           const std::string& currency = "DKK") {
    // The event ID is left empty, and the debit and credit amounts are passed through as given.
    return store::Entry{store::CreateEntryID(),   store::EventID(), account, debit, credit,
                        store::Currency(currency)};
  }

  // A request with the given method and query parameters.
  static http::Request Query(const std::string& method,
                             std::vector<std::pair<std::string, std::string>> query) {
    http::Request req;
    req.method = method;
    for (auto& [k, v] : query)
      req.query.emplace(k, v);
    return req;
  }

  // A multipart POST with text fields and at most one file part.
  static http::Request Multipart(std::vector<std::pair<std::string, std::string>> fields,
                                 const std::string& file_field = "",
                                 const std::string& filename = "", const std::string& content = "",
                                 const std::string& content_type = "application/pdf") {
    http::Request req;
    req.method = "POST";
    // Only the header names a boundary; the parts are placed on the request directly, so no body
    // is encoded or parsed.
    req.headers.emplace("Content-Type", "multipart/form-data; boundary=xyz");
    for (auto& [k, v] : fields)
      req.parts.emplace(k, http::UploadedFile{k, "", "", v});
    if (!file_field.empty()) {
      req.parts.emplace(file_field,
                        http::UploadedFile{file_field, filename, content_type, content});
    }
    return req;
  }

  // Runs the handler synchronously on a default response and returns whatever it wrote.
  static http::Response Call(const http::Handler& h, http::Request req) {
    http::Response res;
    h(req, res);
    return res;
  }

  korvant::testing::TempDir dir_;
  // cwd_ is declared after dir_, so the directory exists before the working directory changes, and
  // cwd_ is destroyed before dir_.
  korvant::testing::ScopedCwd cwd_{dir_.path()};
  std::unique_ptr<store::Db> db_;
  std::unique_ptr<books::ServiceHandler> service_;
  // The fixed test time, 2025-06-01T10:00:00Z, is returned by the service clock unless a test
  // changes it.
  SysTime now_ = ParseRFC3339("2025-06-01T10:00:00Z")->ToSys();
};

} // namespace korvant::posting::testing
