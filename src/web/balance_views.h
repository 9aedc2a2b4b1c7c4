// The balance and result views: the year selection, the two page bodies of
// section loaders, the section panels with each account's year-end sums per
// currency, and three small views over accounts.
//
// Invariants:
//   1. The handlers only read: the ledger store, YearRange (never reordered:
//      the year options work on a copy) and the clock.
//   2. Panels show debit and credit side by side, as stored in the ultimo
//      table; no net figure or section total is computed here.
//   3. Values placed in URLs go through UrlEscape before the template's own
//      HTML escaping.
#pragma once

#include "platform/http/message.h"
#include "web/context.h"

namespace korvant::web {

// GET "/option/years": "Current/<year>" first, then the earlier years of the
// range, newest first.
http::Handler YrOptions(WebContext& ctx);
// GET "/balance/body" and "/result/body" with an optional "year".
http::Handler BalanceBody(WebContext& ctx);
http::Handler ResultBody(WebContext& ctx);
// GET "/balance/sections" with "section", "label", "year": one section panel.
http::Handler BalanceSection(WebContext& ctx);
// GET "/balance/sections/sum" with "section", "label": a panel that loads the
// section's account sums.
http::Handler BalanceSectionSums(WebContext& ctx);
// GET "/accounts/entries/sum" with "section", "year": per account and
// currency the whole-unit sums of every entry up to the end of the year.
http::Handler GetAccountEntriesSum(WebContext& ctx);
// GET "/entry/balance": whether debits equal credits in every currency.
http::Handler GetEntryBalance(WebContext& ctx);
// GET "/accounts/view" with "section", "label", "small": an account section
// panel, with the account creation form unless small is "true".
http::Handler SectionView(WebContext& ctx);

}  // namespace korvant::web
