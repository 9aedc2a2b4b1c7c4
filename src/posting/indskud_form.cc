// Capital contribution ("/form/indskud"): money paid in by the owners.
#include <string>

#include "books/amounts.h"
#include "posting/event_forms.h"
#include "posting/form_posting.h"
#include "posting/form_support.h"

namespace korvant::posting {
namespace {

constexpr const char* kIndskudTemplate = "templates/forms/indskud.html";

// Checks run in a fixed order, and the first failure answers 400: multipart form, both account IDs
// present, each ID valid, then the date, the currency and the amount. Nothing is stored until all
// of them pass.
void postIndskud(books::ServiceHandler& service, http::Request& req, http::Response& res) {
  if (!multipartParsable(req)) {
    res.Error(400, "failed to parse form");
    return;
  }
  const std::string asset_name = req.FormValue("asset_name");
  const std::string amount = req.FormValue("amount");
  const store::AccountID liquid(req.FormValue("LiquiedAssets"));
  const store::AccountID equity(req.FormValue("Equity"));
  if (liquid.empty() || equity.empty()) {
    res.Error(400, "empty account info");
    return;
  }
  if (!liquid.Validate()) {
    res.Error(400, "invalid liquied id: " + liquid.str());
    return;
  }
  if (!equity.Validate()) {
    res.Error(400, "invalid equity id: " + equity.str());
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
  auto value = books::parseAmountToMinorUnits(amount);
  if (!value.ok()) {
    res.Error(400, "invalid amount");
    return;
  }

  // The form has no label input of its own; its name field names the event.
  std::string label = req.FormValue("label");
  // asset_name is used only here, as the label when no "label" field was sent.
  if (label.empty()) label = asset_name;
  auto record = NewFormRecord(std::move(label), *date, Authorship::kNone);
  // The same amount is debited to the liquid account and credited to equity, so the two lines
  // always balance.
  AddLine(record, liquid, *value, 0, currency);
  AddLine(record, equity, 0, *value, currency);
  // The PDF is optional but is always offered; StoreFormEvent answers any refusal or insert
  // failure itself.
  if (!StoreFormEvent(service, "Indskudevent", req, res, std::move(record), true)) return;
  // Success answers 200 with an empty body.
  res.status = 200;
}

}  // namespace

// The service is captured by reference, so it must outlive the returned handler.
http::Handler Indskudevent(books::ServiceHandler& service) {
  return [&service](http::Request& req, http::Response& res) {
    if (req.method == "GET") {
      serveForm("Indskudevent", kIndskudTemplate, res);
    } else if (req.method == "POST") {
      postIndskud(service, req, res);
    } else {
      res.Error(405, "invalid req method");
    }
  };
}

}  // namespace korvant::posting
