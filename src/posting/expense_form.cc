// Financial expenses ("/form/feesF"): an expense paid from liquid assets.
#include <string>

#include "books/amounts.h"
#include "posting/event_forms.h"
#include "posting/form_posting.h"
#include "posting/form_support.h"

namespace korvant::posting {
namespace {

constexpr const char* kFeesTemplate = "templates/forms/financialFees.html";

// The checks run in this order: multipart parse, date, currency, amount. The name and the two
// account fields are passed on unchecked. The posting is one balanced pair: the expense account is
// debited and the liquid account credited with the same minor-unit value.
void postExpense(books::ServiceHandler& service, http::Request& req, http::Response& res) {
  if (!multipartParsable(req)) {
    res.Error(400, "failed to parse form");
    return;
  }
  const std::string name = req.FormValue("name");
  const std::string amount = req.FormValue("amount");
  // Not validated here: an empty one makes the store refuse the event.
  const store::AccountID expenses(req.FormValue("FinancialExpenses"));
  const store::AccountID liquid(req.FormValue("LiquiedAssets"));

  auto date = parseFormDate(req.FormValue("date"));
  if (!date.ok()) {
    res.Error(400, "invalid date");
    return;
  }
  store::Currency currency(req.FormValue("currency"));
  if (!currency.Validate()) {
    res.Error(400, "invalid currency");
    return;
  }
  // A malformed amount answers 400 before any record is built.
  auto value = books::parseAmountToMinorUnits(amount);
  if (!value.ok()) {
    res.Error(400, "invalid amount");
    return;
  }

  auto record = NewFormRecord(name, *date, Authorship::kWebForm);
  AddLine(record, expenses, *value, 0, currency);
  AddLine(record, liquid, 0, *value, currency);
  // On false the handler returns without setting a status, leaving the response as StoreFormEvent
  // left it.
  if (!StoreFormEvent(service, "FinancialExpensesevent", req, res, std::move(record), true)) {
    return;
  }
  res.status = 200;
}

}  // namespace

http::Handler FinancialExpensesevent(books::ServiceHandler& service) {
  return [&service](http::Request& req, http::Response& res) {
    if (req.method == "GET") {
      serveForm("FinancialExpensesevent", kFeesTemplate, res);
    } else if (req.method == "POST") {
      postExpense(service, req, res);
    } else {
      // Methods other than GET and POST get an empty 200 reply and post nothing.
      res.status = 200;
    }
  };
}

}  // namespace korvant::posting
