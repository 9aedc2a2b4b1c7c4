/*
 * Builds the answers of the ledger inspection routes from store queries. Each handler reads what
 * it needs from service.db. It turns the data into a TemplateDict for an embedded template, or
 * into rows built by hand with cell, and sets status, Content-Type and body itself. The events,
 * event, delete and accounts routes pass the request through formParsable before reading any form
 * value. Deletions go through deleteEventAnswer, which records kUser and the service clock with
 * the store.
 */
#include "posting/ledger_api.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>
#include <vector>

#include "books/amounts.h"
#include "platform/html.h"
#include "platform/log.h"
#include "platform/templates.h"
#include "platform/timefmt.h"
#include "posting/form_support.h"
#include "store/accounts.h"
#include "store/attachments.h"
#include "store/entries.h"
#include "store/event_log.h"
#include "store/events.h"
#include "store/notes.h"
#include "store/sections.h"

namespace korvant::posting {
namespace {

constexpr const char* kEventsTemplate = "templates/partial/events.html";
constexpr const char* kEventHistTemplate = "templates/partial/event-hist.html";
constexpr const char* kChainTemplate = "templates/fragment/chain-verify.html";

constexpr std::string_view kHtmlType = "text/html; charset=utf-8";
// The user that every deletion made here is recorded under.
const store::UserID kUser{"user"};

// A cell of a hand-built row: <div class="cls">text</div>, text escaped.
std::string cell(std::string_view text, std::string_view cls = {}) {
  // cls is inserted unescaped, so callers pass only literal class names; only text is escaped.
  std::string out = cls.empty() ? "<div>" : "<div class=\"" + std::string(cls) + "\">";
  out += HtmlEscape(text);
  out += "</div>";
  return out;
}

std::string quarterOf(const std::chrono::year_month_day& day) {
  // Months 1 to 3 give Q1 and 4 to 6 give Q2; May gives (5 - 1) / 3 + 1 = 2, so "Q2".
  return "Q" + std::to_string((static_cast<unsigned>(day.month()) - 1) / 3 + 1);
}

} // namespace

Json ToJson(const ErrorResponse& e) {
  Json j = Json::object();
  j["error"] = e.Error;
  return j;
}

void writeJSON(http::Response& w, int status, const Json& value) {
  w.SetHeader("Content-Type", "application/json");
  w.status = status;
  // The trailing line feed is part of every JSON body written here.
  w.body = WriteJson(value) + "\n";
}

std::string formatBytes(std::int64_t size) {
  constexpr std::int64_t kUnit = 1024;
  // Negative sizes also take this branch and print as plain bytes, e.g. "-5 B".
  if (size < kUnit)
    return std::to_string(size) + " B";
  std::int64_t div = kUnit;
  int exp = 0;
  // Each step moves up one unit. For 1536, n is 1, so div stays 1024 and exp 0, giving "1.5 KB".
  // For 3145728, n starts at 3072, so one step makes div 1048576 and exp 1, giving "3.0 MB". The
  // largest int64 reaches exp 5, the last letter.
  for (std::int64_t n = size / kUnit; n >= kUnit; n /= kUnit) {
    div *= kUnit;
    ++exp;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f %cB", static_cast<double>(size) / static_cast<double>(div),
                "KMGTPE"[exp]);
  return buf;
}

// ---------------------------------------------------------------------------
// Events list.

http::Handler GetEvents(books::ServiceHandler& service) {
  return [&service](http::Request& req, http::Response& res) {
    if (!formParsable(req)) {
      res.Error(400, "failed to parse form");
      return;
    }
    auto index = store::RetrieveEvents(service.db);
    if (!index.ok()) {
      res.Error(500, "failed to fetch events: " + index.error().message());
      return;
    }
    // One query for every event that has a document, instead of one per event.
    auto documented = store::RetrieveAllAttachmentEventIDs(service.db);
    // Having no attachment rows is not an error: the set stays empty, and every real event then
    // gets the missing-attachment mark.
    if (!documented.ok() && !documented.error().IsNoRows()) {
      res.Error(500, "failed to retrieve attachments for events: " + documented.error().message());
      return;
    }
    std::unordered_set<store::EventID> with_attachment;
    if (documented.ok())
      with_attachment.insert(documented->begin(), documented->end());

    std::vector<const store::Event*> events;
    events.reserve(index->events.size());
    // The pointers stay valid because index lives until the handler returns.
    for (const auto& [id, ev] : index->events)
      events.push_back(&ev);
    // Newest first; the identifier only makes equal dates list the same way
    // on every load.
    std::sort(events.begin(), events.end(), [](const store::Event* a, const store::Event* b) {
      if (b->Date.Before(a->Date))
        return true;
      if (a->Date.Before(b->Date))
        return false;
      return a->ID < b->ID;
    });

    TemplateDict dict("events");
    bool first = true;
    int prev_year = 0;
    std::string prev_quarter;
    for (const store::Event* ev : events) {
      const auto day = ev->Date.Day();
      const int year = static_cast<int>(day.year());
      const std::string quarter = quarterOf(day);
      TemplateDict* row = dict.AddSectionDictionary("EVENT");
      bool new_year = first || year != prev_year;
      if (new_year) {
        row->ShowSection("YEAR");
        row->SetIntValue("YEARNUM", year);
        prev_quarter.clear();
      }
      // Example with events dated 2024-05, 2024-02 and 2023-11, in that order. The first row opens
      // 2024. The second shows Q1 because it differs from Q2. The third opens 2023. The first row
      // of a year never shows a quarter.
      if (quarter != prev_quarter && !new_year) {
        row->SetValueAndShowSection("QNUM", quarter, "QUARTER");
      }
      first = false;
      prev_year = year;
      prev_quarter = quarter;

      // Debit and credit are summed over all lines of the event, so a balanced event shows the
      // same figure in both columns.
      std::int64_t debit = 0;
      std::int64_t credit = 0;
      for (const store::Entry& e : ev->Entries) {
        debit += e.Debit;
        credit += e.Credit;
      }
      row->SetValue("ID", ev->ID.str());
      row->SetValue("ID_URL", UrlEscape(ev->ID.str()));
      row->SetValue("LABEL", ev->Label);
      row->SetValue("DEBIT", books::ValueString(debit));
      row->SetValue("CREDIT", books::ValueString(credit));
      row->SetValue("DATE", FormatTime(ev->Date, kDayMonthYear));
      // Synthetic events get no action section, and so never the missing-attachment mark.
      if (ev->Synthetic) {
        row->ShowSection("SYNTH");
      } else {
        TemplateDict* actions = row->AddSectionDictionary("REAL");
        if (!with_attachment.count(ev->ID))
          actions->ShowSection("ALERT");
      }
    }

    auto html = RenderTemplate(kEventsTemplate, dict);
    if (!html.ok()) {
      LOG_ERROR("GetEvents: template parse error: {}", html.error().message());
      res.Error(500, "template error: " + html.error().message());
      return;
    }
    // Content-Type is set only once rendering has succeeded.
    res.SetHeader("Content-Type", std::string(kHtmlType));
    res.status = 200;
    res.body = std::move(*html);
  };
}

// ---------------------------------------------------------------------------
// One event: its lines, its deletion.

namespace {

void eventLines(books::ServiceHandler& service, http::Request& req, http::Response& res) {
  // The id is taken as sent; an unknown id reaches the store unchanged.
  store::EventID id(req.FormValue("id"));
  auto entries = store::RetrieveEntriesByEvent(service.db, id);
  if (!entries.ok()) {
    res.Error(500, "Failed to retrieve entries for event: " + entries.error().message());
    return;
  }
  // The status is set before the rows are written. A failed account lookup below therefore still
  // answers 200, with the rows written so far followed by the error text.
  res.SetHeader("Content-Type", std::string(kHtmlType));
  res.status = 200;
  std::string& out = res.body;
  out += "<div class=\"main-row entry-view header\">" + cell("Entry id") + cell("account id") +
         cell("book section") + cell("debit", "col-right") + cell("credit", "col-right") +
         cell("Action") + cell("currency", "col-center") + cell("DELETE", "col-center") +
         "</div>\n";
  for (const store::Entry& e : *entries) {
    // One account lookup per line, to show the section the account belongs to.
    auto account = store::RetrieveAccountByID(service.db, e.AccountID);
    if (!account.ok()) {
      // The rows already written stay; the error text follows them.
      out += "Failed to retrieve account from id of entry: " +
             HtmlEscape(account.error().message()) + "\n";
      return;
    }
    out += "<div class=\"main-row entry-view\">" + cell(e.ID.str()) + cell(e.AccountID.str()) +
           cell(account->Section.str()) + cell(books::ValueString(e.Debit), "col-right") +
           cell(books::ValueString(e.Credit), "col-right") +
           "<div><button class=\"run-btn\">edit</button></div>" +
           cell(e.Currency.str(), "col-center") +
           "<div class=\"col-center\"><button class=\"delete-btn\">delete</button></div></div>\n";
  }
}

void deleteEventAnswer(books::ServiceHandler& service, const store::EventID& id,
                       http::Response& res) {
  // The deletion is recorded with kUser and the service clock; only a failure changes the answer
  // from 200.
  if (Status st = store::DeleteEvent(service.db, id, kUser, service.clock); !st.ok()) {
    res.Error(500, "failed to delete events: " + st.error().message());
    return;
  }
  res.status = 200;
}

} // namespace

http::Handler EventHandler(books::ServiceHandler& service) {
  return [&service](http::Request& req, http::Response& res) {
    // HEAD takes the GET path and builds the same body.
    if (req.method == "GET" || req.method == "HEAD") {
      if (!formParsable(req)) {
        res.Error(400, "failed to parse form");
        return;
      }
      eventLines(service, req, res);
    } else if (req.method == "DELETE") {
      if (!formParsable(req)) {
        res.Error(400, "failed to parse form");
        return;
      }
      store::EventID id(req.FormValue("id"));
      if (!id.Validate()) {
        res.Error(500, "invalid id");
        return;
      }
      deleteEventAnswer(service, id, res);
      // The htmx trigger header is sent only when deleteEventAnswer set 200.
      if (res.status == 200)
        res.SetHeader("HX-Trigger", "itemDeleted");
    } else {
      res.status = 200;
    }
  };
}

http::Handler DeleteEvent(books::ServiceHandler& service) {
  return [&service](http::Request& req, http::Response& res) {
    if (!formParsable(req)) {
      res.Error(400, "failed to parse form");
      return;
    }
    // This route reads the id from "eventid", while EventHandler reads it from "id".
    store::EventID id(req.FormValue("eventid"));
    if (!id.Validate()) {
      res.Error(400, "failed to parse form");
      return;
    }
    deleteEventAnswer(service, id, res);
  };
}

// ---------------------------------------------------------------------------
// Event history.

Status CheckEventLogTemplate() {
  TemplateDict dict("event-hist");
  // Renders once with an empty dictionary and returns the render error if there is one.
  auto html = RenderTemplate(kEventHistTemplate, dict);
  if (!html.ok())
    return html.error();
  return Status::Ok();
}

http::Handler EventLogHandler(books::ServiceHandler& service) {
  return [&service](http::Request& req, http::Response& res) {
    // The id comes from the query string only, never from a body.
    std::string id = req.QueryValue("id");
    if (id.empty()) {
      res.Error(400, "missing id");
      return;
    }
    auto conn = service.db.Acquire();
    // The read transaction is begun through its constructor, so a failure to begin it arrives as
    // an exception, which is answered with 500.
    std::optional<store::ReadTransaction> tx;
    try {
      tx.emplace(conn.get());
    } catch (const std::exception& e) {
      LOG_ERROR("EventLogHandler: {}", e.what());
      res.Error(500, "failed to begin transaction");
      return;
    }
    auto records = store::RetrieveEventConstructsByID(conn.get(), store::EventID(id));
    if (!records.ok()) {
      res.Error(500, "failed to load event history: " + records.error().message());
      return;
    }
    // Ends the read transaction once the records are loaded, before any template work.
    tx.reset();

    TemplateDict dict("event-hist");
    if (records->empty())
      dict.ShowSection("EMPTY");
    for (const store::EventConstructure& r : *records) {
      TemplateDict* row = dict.AddSectionDictionary("RECORD");
      // A deleted record gets the red class even when its source is the system; both class values
      // begin with a space.
      if (r.Status.str() == store::kStatusDeleted) {
        row->SetValue("ROWCLASS", " red");
      } else if (r.SourceInfo == store::kSourceSystem) {
        row->SetValue("ROWCLASS", " blue");
      }
      row->SetValue("LABEL", r.Label);
      row->SetValue("STATUS", r.Status.str());
      row->SetValue("CREATED", FormatTime(r.CreatedAt, "2006-01-02 15:04:05"));
      if (r.Entries.empty())
        continue;
      TemplateDict* lines = row->AddSectionDictionary("LINES");
      for (const store::Entry& e : r.Entries) {
        TemplateDict* line = lines->AddSectionDictionary("ENTRY");
        line->SetValue("ACCOUNT", e.AccountID.str());
        line->SetValue("CURRENCY", e.Currency.str());
        // Amounts here are raw integers from std::to_string, not ValueString, and a zero side is
        // left unset.
        if (e.Debit != 0)
          line->SetValue("DEBIT", std::to_string(e.Debit));
        if (e.Credit != 0)
          line->SetValue("CREDIT", std::to_string(e.Credit));
      }
    }
    res.SetHeader("Content-Type", std::string(kHtmlType));
    auto html = RenderTemplate(kEventHistTemplate, dict);
    if (!html.ok()) {
      res.Error(500, "failed to render partial: " + html.error().message());
      return;
    }
    res.status = 200;
    res.body = std::move(*html);
  };
}

// ---------------------------------------------------------------------------
// Notes and accounts.

http::Handler GetNotes(books::ServiceHandler& service) {
  return [&service](http::Request&, http::Response& res) {
    auto notes = store::RetrieveAllNotes(service.db);
    if (!notes.ok()) {
      LOG_ERROR("GetNotes: {}", notes.error().message());
      res.Error(500, "Failed to retrieve errors from notes");
      return;
    }
    std::string out;
    auto balanceRows = [&out](std::string_view type, const store::BalanceByCurrency& sums,
                              bool none_row) {
      // An empty opening sum still prints one zero row with currency "NONE"; an empty closing sum
      // prints nothing.
      if (sums.empty() && none_row) {
        out += "<div class=\"main-row note-view\">" + cell(type) +
               cell(books::ValueString(0), "col-right") + cell("NONE") + "</div>\n";
      }
      for (const auto& [currency, b] : sums) {
        // The value is debit minus credit for each currency: Debit 500 and Credit 200 give
        // ValueString(300).
        out += "<div class=\"main-row note-view\">" + cell(type) +
               cell(books::ValueString(b.Debit - b.Credit), "col-right") + cell(currency.str()) +
               "</div>\n";
      }
    };
    for (const store::Note& n : *notes) {
      out += "<div class=\"main-row\">" + cell(n.ID.str()) + cell(n.Section.str()) +
             cell(n.Account.str()) + "<div></div><div></div><div></div></div>\n";
      for (const auto& [year, state] : n.YearStates) {
        // Each year opens a div with its number, holding the header and both kinds of balance
        // rows; the div is closed after them.
        out += "<div>year: " + std::to_string(year) + "\n";
        out += "<div class=\"main-row note-view header\">" + cell("Type") +
               cell("Value", "col-right") + cell("Currency") + "</div>\n";
        balanceRows("Primo", state.Primos, true);
        balanceRows("Ultimo", state.Ultimos, false);
        out += "</div>\n";
      }
    }
    res.SetHeader("Content-Type", std::string(kHtmlType));
    res.status = 200;
    res.body = std::move(out);
  };
}

namespace {

// The rows of one section: a section row with its "create" button, then one
// row per account.
void sectionrow(std::string& buffer, const store::SectionName& section,
                const std::vector<const store::Account*>& accounts) {
  // Every text cell goes through cell and is escaped.
  buffer += "<div class=\"main-row section-row\">" + cell(section.str()) + cell("///") +
            cell("///") + cell("///") +
            "<div><button class=\"run-btn\">create</button></div></div>\n";
  for (const store::Account* a : accounts) {
    // Account rows start with a "///" cell in the column where the section row has its name.
    buffer += "<div class=\"main-row\">" + cell("///") + cell(a->ID.str()) + cell(a->Category) +
              cell(a->Label) +
              "<div><button class=\"delete-btn\">delete</button>"
              "<button class=\"run-btn\">edit</button></div></div>\n";
  }
}

} // namespace

http::Handler GetAccounts(books::ServiceHandler& service) {
  return [&service](http::Request& req, http::Response& res) {
    if (!formParsable(req)) {
      res.Error(400, "failed to parse form");
      return;
    }
    // One query for the whole register, grouped here, instead of one per
    // section.
    auto all = store::RetrieveALLAccounts(service.db);
    // No rows means an empty register, not a failure: every section still gets its row, with no
    // accounts under it.
    if (!all.ok() && !all.error().IsNoRows()) {
      LOG_ERROR("GetAccounts: {}", all.error().message());
      res.Error(500, "failed to retrieve accounts");
      return;
    }
    std::map<store::SectionName, std::vector<const store::Account*>> by_section;
    if (all.ok()) {
      // The pointers into *all stay valid because all lives for the whole handler.
      for (const store::Account& a : *all)
        by_section[a.Section].push_back(&a);
    }
    std::vector<store::SectionName> results;
    std::vector<store::SectionName> balance;
    // Sections come from Sectionmap in its order, and account data never adds one, so accounts in
    // a section absent from it are not listed.
    for (const auto& [section, type] : store::Sectionmap()) {
      if (type == store::kResults) {
        results.push_back(section);
      } else if (type == store::kBalance) {
        balance.push_back(section);
      } else {
        // Sections of any other type are logged and left out of both lists.
        LOG_INFO("report type of neither results nor balance type");
      }
    }
    // Static, so the reference that accountsOf returns stays valid after the lambda returns.
    static const std::vector<const store::Account*> kNone;
    auto accountsOf =
        [&](const store::SectionName& s) -> const std::vector<const store::Account*>& {
      auto it = by_section.find(s);
      return it == by_section.end() ? kNone : it->second;
    };
    // Results sections are listed before balance sections.
    std::string buffer = "<div class=\"year-row\">Results↓</div>\n";
    for (const auto& s : results)
      sectionrow(buffer, s, accountsOf(s));
    buffer += "<div class=\"year-row\">Balance↓</div>\n";
    for (const auto& s : balance)
      sectionrow(buffer, s, accountsOf(s));
    res.SetHeader("Content-Type", std::string(kHtmlType));
    res.status = 200;
    res.body = std::move(buffer);
  };
}

// ---------------------------------------------------------------------------
// Chain check.

http::Handler VerifyChainHandler(books::ServiceHandler& service) {
  return [&service](http::Request&, http::Response& res) {
    auto check = store::VerifyChain(service.db);
    if (!check.ok()) {
      LOG_ERROR("VerifyChainHandler: {}", check.error().message());
      res.Error(500, "failed to verify chain: " + check.error().message());
      return;
    }
    TemplateDict dict("chain-verify");
    if (check->ok) {
      dict.SetValueAndShowSection("MESSAGE",
                                  fmt::format("Chain verified: {} records", check->checked), "OK");
    } else {
      // An empty failed_id means the break lies at the chain tip rather than at a record.
      std::string where = check->failed_id.empty()
                              ? std::string("Chain broken at the chain tip")
                              : fmt::format("Chain broken at record {} (event {})",
                                            check->failed_id, check->failed_event);
      // Example: failed_id "r9", failed_event "e3", a reason and 8 checked give "Chain broken at
      // record r9 (event e3): <reason> (8 records verified before it)".
      dict.SetValueAndShowSection("MESSAGE",
                                  fmt::format("{}: {} ({} records verified before it)", where,
                                              check->reason, check->checked),
                                  "BROKEN");
    }
    auto html = RenderTemplate(kChainTemplate, dict);
    if (!html.ok()) {
      LOG_ERROR("VerifyChainHandler: template parse error: {}", html.error().message());
      res.Error(500, "template error: " + html.error().message());
      return;
    }
    res.SetHeader("Content-Type", std::string(kHtmlType));
    res.status = 200;
    res.body = std::move(*html);
  };
}

} // namespace korvant::posting
