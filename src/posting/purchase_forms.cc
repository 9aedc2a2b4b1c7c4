// Purchases: of assets ("/form/buy"), of stock for a reference
// ("/form/varelager"), and the financial-asset form ("/form/buyF"), which
// is shown but posts nothing.
#include <string>

#include "books/amounts.h"
#include "platform/log.h"
#include "posting/event_forms.h"
#include "posting/form_posting.h"
#include "posting/form_support.h"
#include "store/notes.h"

namespace korvant::posting {
namespace {

constexpr const char* kBuyTemplate = "templates/forms/buy.html";
constexpr const char* kVarelagerTemplate = "templates/forms/buyvarelager.html";
constexpr const char* kBuyFinancialTemplate = "templates/forms/buyFinanacial.html";
constexpr const char* kBuySuccess = "<p>Buy event recorded successfully.</p>";

// The form field that carries the asset account, chosen by the two flags.
const char* assetField(bool longterm, bool physical) {
  // Picks one of four form fields, one per section of the asset pickers. Longterm without physical
  // reads FixedImaterialAssets, and neither flag reads CurrentImaterialAssets.
  if (longterm) return physical ? "FixedMaterialAssets" : "FixedImaterialAssets";
  return physical ? "CurrentMaterialAssets" : "CurrentImaterialAssets";
}

// Checks the buy form field by field and stops at the first bad one. It then records one event of
// two lines, or three with VAT. The liquid account takes the gross in the second amount column,
// while the asset takes the net and the tax account the VAT in the first, so both columns total
// the gross.
void postBuy(books::ServiceHandler& service, http::Request& req, http::Response& res) {
  if (!formParsable(req)) {
    res.Error(400, "failed to parse form");
    return;
  }
  const std::string asset_name = req.FormValue("asset_name");
  const bool longterm = formFlag(req.FormValue("longterm"));
  const bool physical = formFlag(req.FormValue("is_physical"));

  store::AccountID liquid(req.FormValue("LiquiedAssets"));
  if (!liquid.Validate()) {
    res.Error(400, "invalid account id for LiquiedAssets");
    return;
  }
  const bool moms = formFlag(req.FormValue("moms"));
  store::AccountID tax;
  // The Tax field is read and checked only when moms is set; otherwise tax keeps its default value
  // and is not used.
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
  // The amount owed is checked so a typo is caught; nothing is posted for it.
  if (!books::parseAmountToMinorUnits(req.FormValue("amount-owe")).ok()) {
    res.Error(400, "invalid amount owing");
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
  store::AccountID asset(req.FormValue(assetField(longterm, physical)));
  if (!asset.Validate()) {
    res.Error(400, "no assets account selected");
    return;
  }

  // Without VAT the whole gross is net. With VAT, a gross of 12500 splits into vat 2500 and net
  // 10000.
  VatSplit split = moms ? SplitVat(*gross) : VatSplit{0, *gross};
  auto record = NewFormRecord("buy: " + asset_name, *date, Authorship::kWebForm);
  AddLine(record, liquid, 0, *gross, currency);
  AddLine(record, asset, split.net, 0, currency);
  // The VAT line is added whenever moms is set, even when the split gives a VAT of 0.
  if (moms) AddLine(record, tax, split.vat, 0, currency);
  if (!StoreFormEvent(service, "Buyevent", req, res, std::move(record), false)) return;
  res.Html(kBuySuccess);
}

void postVareLager(books::ServiceHandler& service, http::Request& req, http::Response& res) {
  // This route parses a multipart body, unlike postBuy.
  if (!multipartParsable(req)) {
    res.Error(400, "failed to parse form");
    return;
  }
  const std::string asset_name = req.FormValue("asset_name");
  const bool moms = formFlag(req.FormValue("moms"));
  const std::string amount = req.FormValue("amount");
  // Taken as sent: an empty one makes the store refuse the event.
  const store::AccountID liquid(req.FormValue("LiquiedAssets"));
  const store::AccountID tax(moms ? req.FormValue("Tax") : std::string());

  // The stock account is not posted in the form; it is the account of the note chosen in the
  // Reference field. A missing note therefore fails before any date or amount is checked.
  auto reference = store::RetrieveNoteByID(service.db, store::NoteID(req.FormValue("Reference")));
  if (!reference.ok()) {
    LOG_ERROR("BuyVareLager: {}", reference.error().message());
    res.Error(500, "failed to retrieve reference");
    return;
  }
  // The note's account id is validated here because the form never supplies it.
  if (!reference->Account.Validate()) {
    res.Error(400, "invalid account id: " + reference->Account.str());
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
  auto gross = books::parseAmountToMinorUnits(amount);
  if (!gross.ok()) {
    res.Error(400, "invalid amount");
    return;
  }

  // The form has no label input of its own; its asset name names the event.
  std::string label = req.FormValue("label");
  if (label.empty()) label = asset_name;
  VatSplit split = moms ? SplitVat(*gross) : VatSplit{0, *gross};
  auto record = NewFormRecord(std::move(label), *date, Authorship::kWebForm);
  AddLine(record, liquid, 0, *gross, currency);
  AddLine(record, reference->Account, split.net, 0, currency);
  // Unlike postBuy, a zero VAT share adds no line: a gross of 4 gives vat 0, so only two lines are
  // recorded.
  if (moms && split.vat > 0) AddLine(record, tax, split.vat, 0, currency);
  if (!StoreFormEvent(service, "BuyVareLager", req, res, std::move(record), true)) return;
  res.Html(kBuySuccess);
}

}  // namespace

// VAT is one fifth of gross, which makes it a quarter of net. Integer division truncates toward
// zero and leaves the remainder in net: 12499 gives vat 2499 and net 10000, and 7 gives 1 and 6.
// net plus vat always equals gross.
VatSplit SplitVat(std::int64_t gross) {
  const std::int64_t vat = gross / 5;
  return VatSplit{vat, gross - vat};
}

// GET serves the form and POST posts it; any other method gets status 200 and nothing is done.
http::Handler Buyevent(books::ServiceHandler& service) {
  return [&service](http::Request& req, http::Response& res) {
    if (req.method == "GET") {
      serveForm("Buyevent", kBuyTemplate, res);
    } else if (req.method == "POST") {
      postBuy(service, req, res);
    } else {
      res.status = 200;
    }
  };
}

// Works like Buyevent, except that any other method is refused with 405.
http::Handler BuyVareLager(books::ServiceHandler& service) {
  return [&service](http::Request& req, http::Response& res) {
    if (req.method == "GET") {
      serveForm("BuyVareLager", kVarelagerTemplate, res);
    } else if (req.method == "POST") {
      postVareLager(service, req, res);
    } else {
      res.Error(405, "invalid req method");
    }
  };
}

// Needs no service because nothing is stored, and every non-GET request gets status 200.
http::Handler BuyFinancialevent() {
  return [](http::Request& req, http::Response& res) {
    if (req.method == "GET") {
      serveForm("BuyFinancialevent", kBuyFinancialTemplate, res);
      return;
    }
    // No posting rule exists for financial assets yet: accept and post nothing.
    res.status = 200;
  };
}

}  // namespace korvant::posting
