// The small pieces the forms and pages use to pick and create accounts and
// references (a reference is an asset note picked by its note ID), the note
// form, and the list of accounts that ledger lines use.
//
// A picker is one division with a fresh random id, so several pickers of one
// section can sit on one page; its create form replaces the whole picker
// with the updated one. The select of an account picker is named after its
// section, so a form that embeds the picker of section X posts the chosen
// account in the field X; a reference picker's select is named "Reference".
#pragma once

#include "books/service.h"
#include "platform/http/message.h"

namespace korvant::posting {

// "GET /accounts/get": the account picker of "section".
http::Handler GetAccountOptionInSection(books::ServiceHandler& service);
// "POST /accounts/make": creates an account, answers the updated picker.
http::Handler MakeAccountEntry(books::ServiceHandler& service);
// "GET /section/accounts": the accounts of "section" as rows.
http::Handler GetAccountsInSection(books::ServiceHandler& service);
// "GET /reference/get": the reference picker of "section".
http::Handler GetReferenceOptionInSection(books::ServiceHandler& service);
// "POST /reference/make": creates a reference, answers the updated picker.
http::Handler MakeReference(books::ServiceHandler& service);
// "/form/note": GET the note form, POST a new note on an asset account.
http::Handler FormNote(books::ServiceHandler& service);
// "GET /api/accounts/uninit": one division per account used by ledger lines.
http::Handler GetUninitializedAccounts(books::ServiceHandler& service);

}  // namespace korvant::posting
