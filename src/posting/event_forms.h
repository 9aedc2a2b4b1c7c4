// The event forms: each turns one business event into balanced ledger lines
// in minor units and appends it to the event log as a new event.
//
// Invariants:
//   1. Checks run in a fixed order; the first failing one answers, and
//      nothing is written (no file, no record) before all have passed.
//   2. Every posting is one InsertEvent: record, lines, attachment rows and
//      the projection commit together or not at all.
//   3. With VAT ("moms") the entered amount is the gross: the VAT part is
//      gross / 5 with the remainder dropped, the net part gross - VAT, so
//      the lines of a posting always balance to the minor unit.
//   4. An attachment file written for a posting whose insert fails is
//      removed again, so no file lies on disk without its record.
//
// Posting rules (lines in this order):
//   | form      | label              | lines                                          |
//   |-----------|--------------------|------------------------------------------------|
//   | buy       | "buy: " + asset    | credit liquid gross; debit asset net;          |
//   |           |                    | moms: debit VAT account with the VAT part      |
//   | varelager | label field        | credit liquid gross; debit the reference's     |
//   |           |                    | account net (gross without moms); moms and     |
//   |           |                    | VAT > 0: debit VAT account with the VAT part   |
//   | feesF     | name field         | debit financial expenses; credit liquid        |
//   | indskud   | label field        | debit liquid; credit equity                    |
//   | sell      | "sale: " + asset   | debit liquid gross; credit revenue net;        |
//   |           |                    | moms: credit VAT account with the VAT part     |
// Where a form has no "label" field of its own, the asset name is the label.
#pragma once

#include <cstdint>

#include "books/service.h"
#include "platform/http/message.h"

namespace korvant::posting {

// The two parts of a gross amount that includes 25 % VAT.
struct VatSplit {
  std::int64_t vat = 0;
  std::int64_t net = 0;
};
VatSplit SplitVat(std::int64_t gross);

// "/form/buy": purchase of assets.
http::Handler Buyevent(books::ServiceHandler& service);
// "/form/varelager": inventory purchase on a stock reference.
http::Handler BuyVareLager(books::ServiceHandler& service);
// "/form/feesF": financial expenses.
http::Handler FinancialExpensesevent(books::ServiceHandler& service);
// "/form/indskud": capital contribution.
http::Handler Indskudevent(books::ServiceHandler& service);
// "/form/buyF": the financial-asset purchase form; a POST posts nothing.
http::Handler BuyFinancialevent();
// "/form/sell": sale, with or without VAT.
http::Handler Sellevent(books::ServiceHandler& service);

// Field fragments swapped into the forms when a radio button changes.
http::Handler FieldMoms();
http::Handler FieldLongTermYes();
http::Handler FieldLongTermNo();
http::Handler FieldShortMaterial();
http::Handler FieldShortImmaterial();
http::Handler FieldLongMaterial();
http::Handler FieldLongImmaterial();

}  // namespace korvant::posting
