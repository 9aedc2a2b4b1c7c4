// Sale ("/form/sell"): revenue received into liquid assets, with or without
// VAT. Checks follow the purchase form's order and wording.
#include <string>

#include "books/amounts.h"
#include "posting/event_forms.h"
#include "posting/form_posting.h"
#include "posting/form_support.h"

namespace korvant::posting {
namespace {

constexpr const char* kSellTemplate = "templates/forms/sell.html";

// Applies the same checks as postBuy without the asset and amount-owe fields, and adds a validated
// Revenue account. The event mirrors a purchase. Liquid takes the gross in the first amount
// column, while revenue takes the net and tax the VAT in the second, so 12500 received records
// 10000 revenue and 2500 VAT.
void postSale(books::ServiceHandler& service, http::Request& req, http::Response& res) {
  if (!formParsable(req)) {
    res.Error(400, "failed to parse form");
    return;
  }
  const std::string asset_name = req.FormValue("asset_name");
  store::AccountID liquid(req.FormValue("LiquiedAssets"));
  if (!liquid.Validate()) {
    res.Error(400, "invalid account id for LiquiedAssets");
    return;
  }
  store::AccountID revenue(req.FormValue("Revenue"));
  if (!revenue.Validate()) {
    res.Error(400, "invalid account id for Revenue");
    return;
  }
  const bool moms = formFlag(req.FormValue("moms"));
  store::AccountID tax;
  // Tax is read and validated only when moms is set.
  if (moms) {
    tax = store::AccountID(req.FormValue("Tax"));
    if (!tax.Validate()) {
      res.Error(400, "failed to parse form, Tax");
      return;
    }
  }
  auto gross = books::parseAmountToMinorUnits(req.FormValue("amount"));
  if (!gross.ok()) {
    res.Error(400, "invalid amount");
    return;
  }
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

  VatSplit split = moms ? SplitVat(*gross) : VatSplit{0, *gross};
  auto record = NewFormRecord("sale: " + asset_name, *date, Authorship::kWebForm);
  AddLine(record, liquid, *gross, 0, currency);
  AddLine(record, revenue, 0, split.net, currency);
  // The VAT line is added whenever moms is set, even with a zero share.
  if (moms) AddLine(record, tax, 0, split.vat, currency);
  if (!StoreFormEvent(service, "Sellevent", req, res, std::move(record), true)) return;
  res.Html("<p>Sale recorded successfully.</p>");
}

}  // namespace

// Any method other than GET and POST gets status 200 and nothing is done.
http::Handler Sellevent(books::ServiceHandler& service) {
  return [&service](http::Request& req, http::Response& res) {
    if (req.method == "GET") {
      serveForm("Sellevent", kSellTemplate, res);
    } else if (req.method == "POST") {
      postSale(service, req, res);
    } else {
      res.status = 200;
    }
  };
}

}  // namespace korvant::posting
