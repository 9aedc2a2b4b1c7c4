// A service object over a fresh ledger in a temporary directory, with small
// builders for accounts and postings, for the year-end and figures tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "books/service.h"
#include "store/accounts.h"
#include "store/event_log.h"
#include "store/ids.h"
#include "store/ledger_fixture.h"

namespace korvant::books::testing {

using store::testing::Line;
using store::testing::Record;
using store::testing::Rfc;

class BooksTest : public store::testing::LedgerTest {
 public:
  void SetUp() override {
    LedgerTest::SetUp();
    service_ = std::make_unique<ServiceHandler>(*db_, clock());
  }

  // Registers an account in the section and returns its identifier.
  store::AccountID Account(const std::string& section, const std::string& label = "") {
    auto id = store::CreateAccountID(store::SectionName(section));
    EXPECT_TRUE(id.ok());
    store::Account a{*id, store::SectionName(section), label.empty() ? section : label, "cat"};
    Status st = store::InsertAccount(*db_, a);
    EXPECT_TRUE(st.ok()) << st.error().message();
    return *id;
  }

  // Appends one event with the lines and returns its identifier.
  store::EventID Post(const std::string& date, std::vector<store::Entry> lines,
                      const std::string& label = "posting") {
    store::EventID id = store::CreateEventID();
    Append(Record(id.str(), std::move(lines), label, date));
    return id;
  }

  // Starts over on an empty ledger in a database file of its own (for
  // tables of cases, one ledger each).
  void Fresh() {
    service_.reset();
    db_.reset();
    auto opened = store::Db::Open(dir_.str() + "/case" + std::to_string(++fresh_) + ".db");
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    db_ = std::move(*opened);
    ASSERT_TRUE(store::CreateSchema(*db_).ok());
    service_ = std::make_unique<ServiceHandler>(*db_, clock());
  }

  ServiceHandler& service() { return *service_; }

  std::unique_ptr<ServiceHandler> service_;
  int fresh_ = 0;
};

}  // namespace korvant::books::testing
