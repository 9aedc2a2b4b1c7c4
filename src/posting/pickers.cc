/*
 * Serves the account and reference pickers, their create routes, the note form and the list of
 * accounts used by ledger lines, each as an http::Handler. Pickers are rendered from templates
 * through TemplateDict and renderOrAnswer, each with a fresh random FORM_ID. The two create routes
 * validate their input and insert through the store, then read the section again and render the
 * same picker the GET route would, so the new row appears. Creation refusals come back as JSON
 * objects with an error key, while other refusals use res.Error. Every handler holds service by
 * reference, so the service must outlive it.
 */
#include "posting/pickers.h"

#include <string>
#include <string_view>
#include <vector>

#include "platform/html.h"
#include "platform/json_writer.h"
#include "platform/log.h"
#include "posting/form_support.h"
#include "store/accounts.h"
#include "store/notes.h"
#include "store/sections.h"

namespace korvant::posting {
namespace {

constexpr const char* kAccountOptionsTemplate = "templates/fragment/account-options.html";
constexpr const char* kAccountSectionTemplate = "templates/fragment/accountSection.html";
constexpr const char* kReferenceOptionsTemplate = "templates/field/reference-options.html";
constexpr const char* kNoteFormTemplate = "templates/forms/note.html";

// The sections whose accounts can carry a note made through the note form.
constexpr std::string_view kNoteSections[] = {"FixedMaterialAssets", "FixedImaterialAssets",
                                              "CurrentMaterialAssets"};

// The creation routes answer their refusals as {"error": "..."}.
void writeJSONError(http::Response& res, int status, const std::string& message) {
  // Used only by MakeAccountEntry and MakeReference; a newline follows the JSON text.
  Json body = Json::object();
  body["error"] = message;
  res.status = status;
  res.SetHeader("Content-Type", "application/json");
  res.body = WriteJson(body) + "\n";
}

std::string trimBlanks(std::string_view s) {
  // Only ASCII blanks are trimmed, so "  Cash \n" gives "Cash". A value that is empty or made only
  // of blanks gives an empty string.
  constexpr std::string_view kBlanks = " \t\n\r\v\f";
  auto first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  auto last = s.find_last_not_of(kBlanks);
  return std::string(s.substr(first, last - first + 1));
}

// Only ASCII letters change, so "sek" gives "SEK"; other bytes, including those of multi-byte
// characters, pass through unchanged.
std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// Steps 2-3 of the account picker: the section's accounts rendered under a
// fresh id. A store failure answers 400 "invalid section".
void answerAccountPicker(books::ServiceHandler& service, std::string_view handler,
                         const std::string& section, http::Response& res) {
  // The section is passed to the store unchecked. Any store error, not only an unknown section, is
  // logged under handler and answered 400.
  auto accounts = store::RetrieveAccountsBySection(service.db, store::SectionName(section));
  if (!accounts.ok()) {
    LOG_ERROR("{}: {}", handler, accounts.error().message());
    res.Error(400, "invalid section");
    return;
  }
  TemplateDict dict(kAccountOptionsTemplate);
  // A new id is made on each render, including the one that answers a create, so the replacing
  // picker also gets its own id.
  dict.SetValue("FORM_ID", books::randomID());
  dict.SetValue("SECTION", section);
  // The OPTIONS section is opened only when there is at least one account, so an empty section
  // renders without it.
  if (!accounts->empty()) {
    TemplateDict* options = dict.AddSectionDictionary("OPTIONS");
    for (const auto& a : *accounts) {
      TemplateDict* row = options->AddSectionDictionary("ACCOUNTS");
      row->SetValue("ID", a.ID.str());
      row->SetValue("LABEL", a.Label);
    }
  }
  // Only a returned HTML string is written; when none comes back, the response is left as
  // renderOrAnswer set it.
  if (auto html = renderOrAnswer(handler, kAccountOptionsTemplate, dict, res)) {
    res.Html(std::move(*html));
  }
}

// The reference picker for the given notes of a section.
void answerReferencePicker(std::string_view handler, const std::string& section,
                           const std::vector<store::Note>& notes, http::Response& res) {
  TemplateDict dict(kReferenceOptionsTemplate);
  dict.SetValue("FORM_ID", books::randomID());
  dict.SetValue("SECTION", section);
  // The template receives both the raw and the URL-escaped section.
  dict.SetValue("SECTION_URL", UrlEscape(section));
  if (!notes.empty()) {
    TemplateDict* options = dict.AddSectionDictionary("OPTIONS");
    for (const auto& n : notes) {
      TemplateDict* row = options->AddSectionDictionary("REFERENCES");
      row->SetValue("ID", n.ID.str());
      row->SetValue("LABEL", n.Label);
    }
  }
  if (auto html = renderOrAnswer(handler, kReferenceOptionsTemplate, dict, res)) {
    res.Html(std::move(*html));
  }
}

}  // namespace

http::Handler GetAccountOptionInSection(books::ServiceHandler& service) {
  return [&service](http::Request& req, http::Response& res) {
    if (!formParsable(req)) {
      res.Error(400, "failed to parse form");
      return;
    }
    // The section reaches the store untrimmed here, unlike in MakeAccountEntry.
    answerAccountPicker(service, "GetAccountOptionInSection", req.FormValue("section"), res);
  };
}

http::Handler MakeAccountEntry(books::ServiceHandler& service) {
  return [&service](http::Request& req, http::Response& res) {
    if (!formParsable(req)) {
      res.Error(400, "bad form");
      return;
    }
    // Fields are trimmed before any check, so " Cash " and "Cash" give the same account label.
    const std::string section = trimBlanks(req.FormValue("section"));
    const std::string name = trimBlanks(req.FormValue("name"));
    const std::string category = trimBlanks(req.FormValue("category"));
    const std::string currency = upper(trimBlanks(req.FormValue("currency")));

    // Only the section and the currency are checked; the name and category may be empty.
    if (!store::ValidSections(store::SectionName(section))) {
      writeJSONError(res, 400, "invalid section: " + section);
      return;
    }
    // Accounts carry no currency; the field is checked so a typo is caught.
    if (!store::Currency(currency).Validate()) {
      writeJSONError(res, 400, "invalid currency");
      return;
    }
    // The new id is derived from the section, and a failure to derive it is answered as a JSON
    // 400.
    auto id = store::CreateAccountID(store::SectionName(section));
    if (!id.ok()) {
      writeJSONError(res, 400, "failed to create account id: " + id.error().message());
      return;
    }
    store::Account account{*id, store::SectionName(section), name, category};
    // InsertAccount inserts nothing when the section already has an account with this label, yet
    // still reports success. A repeated create therefore answers the unchanged picker without an
    // error.
    if (Status st = store::InsertAccount(service.db, account); !st.ok()) {
      LOG_ERROR("MakeAccountEntry: {}", st.error().message());
      writeJSONError(res, 400, "failed to insert account: " + st.error().message());
      return;
    }
    // The trimmed section, so the answer lists the account just made.
    answerAccountPicker(service, "MakeAccountEntry", section, res);
  };
}

http::Handler GetAccountsInSection(books::ServiceHandler& service) {
  return [&service](http::Request& req, http::Response& res) {
    if (!formParsable(req)) {
      res.Error(400, "failed to parse form");
      return;
    }
    // Unlike the picker, this lists every account of the section as an ACCOUNTS row that includes
    // its category. An empty section renders the template with no rows.
    auto accounts =
        store::RetrieveAccountsBySection(service.db, store::SectionName(req.FormValue("section")));
    if (!accounts.ok()) {
      LOG_ERROR("GetAccountsInSection: {}", accounts.error().message());
      res.Error(400, "invalid section");
      return;
    }
    TemplateDict dict(kAccountSectionTemplate);
    for (const auto& a : *accounts) {
      TemplateDict* row = dict.AddSectionDictionary("ACCOUNTS");
      row->SetValue("ID", a.ID.str());
      row->SetValue("LABEL", a.Label);
      row->SetValue("CATEGORY", a.Category);
    }
    if (auto html = renderOrAnswer("GetAccountsInSection", kAccountSectionTemplate, dict, res)) {
      res.Html(std::move(*html));
    }
  };
}

http::Handler GetReferenceOptionInSection(books::ServiceHandler& service) {
  return [&service](http::Request& req, http::Response& res) {
    if (!formParsable(req)) {
      res.Error(400, "failed to parse form");
      return;
    }
    const std::string section = req.FormValue("section");
    // Each note of the section becomes one choice, with the note's ID as its value.
    auto notes = store::RetrieveNotesBySection(service.db, store::SectionName(section));
    if (!notes.ok()) {
      LOG_ERROR("GetReferenceOptionInSection: {}", notes.error().message());
      res.Error(400, "invalid section");
      return;
    }
    answerReferencePicker("GetReferenceOptionInSection", section, *notes, res);
  };
}

http::Handler MakeReference(books::ServiceHandler& service) {
  return [&service](http::Request& req, http::Response& res) {
    if (!formParsable(req)) {
      res.Error(400, "failed to parse form");
      return;
    }
    const std::string section = req.FormValue("section");
    const std::string title = req.FormValue("title");
    if (!store::ValidSections(store::SectionName(section))) {
      writeJSONError(res, 400, "invalid section");
      return;
    }
    // The embedded account picker posts its select under the section's name.
    store::Note note;
    note.ID = store::CreateNoteID();
    note.Section = store::SectionName(section);
    // For section CurrentMaterialAssets, the account is read from the field named
    // CurrentMaterialAssets.
    note.Account = store::AccountID(req.FormValue(section));
    note.Label = title;
    // A new reference starts with zero scrap value and FiFo set, the same defaults FormNote uses.
    note.ScrapValue = 0;
    note.FiFo = true;
    if (Status st = store::InsertNotes(service.db, note); !st.ok()) {
      LOG_ERROR("MakeReference: {}", st.error().message());
      writeJSONError(res, 400, "failded insert: , " + st.error().message());
      return;
    }
    // The section is read again after the insert so that the answered picker includes the new
    // note.
    auto notes = store::RetrieveNotesBySection(service.db, note.Section);
    if (!notes.ok()) {
      LOG_ERROR("MakeReference: {}", notes.error().message());
      res.Error(400, "failed to retrieve refereces by section ");
      return;
    }
    answerReferencePicker("MakeReference", section, *notes, res);
  };
}

http::Handler FormNote(books::ServiceHandler& service) {
  return [&service](http::Request& req, http::Response& res) {
    // GET needs no form parsing. It lists only the accounts whose section is in kNoteSections, and
    // each row carries its section.
    if (req.method == "GET") {
      TemplateDict dict(kNoteFormTemplate);
      // A store failure shows the form without accounts.
      auto accounts = store::RetrieveALLAccounts(service.db);
      if (!accounts.ok()) {
        LOG_ERROR("FormNote: {}", accounts.error().message());
      } else {
        for (const auto& a : *accounts) {
          bool note_section = false;
          // A linear check against the three names; an account in any other section is skipped.
          for (std::string_view s : kNoteSections) note_section = note_section || a.Section.str() == s;
          if (!note_section) continue;
          TemplateDict* row = dict.AddSectionDictionary("ACCOUNTS");
          row->SetValue("ID", a.ID.str());
          row->SetValue("SECTION", a.Section.str());
          row->SetValue("LABEL", a.Label);
        }
      }
      if (auto html = renderOrAnswer("FormNote", kNoteFormTemplate, dict, res)) {
        res.Html(std::move(*html));
      }
      return;
    }
    // Any method other than GET and POST is refused with 405.
    if (req.method != "POST") {
      res.Error(405, "invalid req method");
      return;
    }
    if (!formParsable(req)) {
      res.Error(400, "failed to parse form");
      return;
    }
    store::AccountID id(req.FormValue("id"));
    if (!id.Validate()) {
      res.Error(400, "invalid id");
      return;
    }
    // Any lookup failure, including a missing account, answers 500.
    auto account = store::RetrieveAccountByID(service.db, id);
    if (!account.ok()) {
      LOG_ERROR("FormNote: {}", account.error().message());
      res.Error(500, "failed to retrieve account by id ");
      return;
    }
    store::Note note;
    note.ID = store::CreateNoteID();
    // The note's section is taken from the stored account, not from the form, so the two cannot
    // disagree.
    note.Section = account->Section;
    note.Account = account->ID;
    note.Label = req.FormValue("label");
    note.ScrapValue = 0;
    note.FiFo = true;
    if (Status st = store::InsertNotes(service.db, note); !st.ok()) {
      LOG_ERROR("FormNote: {}", st.error().message());
      res.Error(500, "failed to insert note: " + st.error().message());
      return;
    }
    res.status = 200;
  };
}

// Ignores the request and lists each distinct account id found in ledger entries, in ascending
// order, as one escaped division per id. When there are no ids, the HTML body is empty.
http::Handler GetUninitializedAccounts(books::ServiceHandler& service) {
  return [&service](http::Request&, http::Response& res) {
    auto ids = store::FetchAllEntriesAccounts(service.db);
    if (!ids.ok()) {
      LOG_ERROR("GetUninitializedAccounts: {}", ids.error().message());
      res.Error(500, "failed to fetch entries: " + ids.error().message());
      return;
    }
    std::string body;
    for (const auto& id : *ids) body += "<div>" + HtmlEscape(id.str()) + "</div>";
    res.Html(std::move(body));
  };
}

}  // namespace korvant::posting
