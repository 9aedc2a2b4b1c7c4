/*
 * HTTP handlers for the balance and result pages, each a closure over the web context. Page bodies
 * and panels render through renderInto, which turns a template failure into a 500 and otherwise
 * sends the HTML with a UTF-8 content type. The account sums and entry balance views build their
 * HTML by hand, and the year list builds its options by hand. Panels carry the URLs of their own
 * follow-up requests, built by query, so the page fills itself request by request: the
 * section-sums panel points at the account sums view, and the section view at the section's
 * account list. Handlers without a year fall back to the current year from the service clock.
 */
#include "web/balance_views.h"

#include <algorithm>
#include <string>
#include <vector>

#include "books/amounts.h"
#include "platform/decimal.h"
#include "platform/html.h"
#include "platform/log.h"
#include "platform/templates.h"
#include "platform/timefmt.h"
#include "store/accounts.h"
#include "store/entries.h"
#include "store/sections.h"
#include "store/ultimo.h"

namespace korvant::web {
namespace {

constexpr const char* kHtml = "text/html; charset=utf-8";

// Uses the service's clock in local time, so the year changes at local midnight.
int currentYear(const books::ServiceHandler& s) { return LocalTime(s.clock()).Year(); }

// Renders a template into the response, or answers the template failure
// with the handler's name in the log line.
void renderInto(http::Response& res, const char* handler, const std::string& name,
                const TemplateDict& dict) {
  auto out = RenderTemplate(name, dict);
  if (!out.ok()) {
    LOG_ERROR("{}: template parse error: {}", handler, out.error().message());
    res.Error(500, "template error: " + out.error().message());
    return;
  }
  res.Html(std::move(*out));
  // The content type is set after Html, so it carries the charset whatever Html set.
  res.SetHeader("Content-Type", kHtml);
}

// A page body: the loaders of one page for the requested year.
http::Handler pageBody(WebContext& ctx, const char* handler, const char* name) {
  return [&ctx, handler, name](http::Request& req, http::Response& res) {
    // An absent or empty year keeps the current year. A year that does not parse answers 500 here,
    // while the section panel answers 400.
    int year = currentYear(ctx.service);
    const std::string text = req.QueryValue("year");
    if (!text.empty()) {
      auto parsed = ParseDecimalInt(text);
      if (!parsed.ok()) {
        res.Error(500, "could not parse year: " + parsed.error().message());
        return;
      }
      year = *parsed;
    }
    TemplateDict dict("body");
    dict.SetIntValue("YEAR", year);
    renderInto(res, handler, name, dict);
  };
}

std::string query(std::initializer_list<std::pair<const char*, std::string>> params) {
  std::string q;
  for (const auto& [key, value] : params) {
    // Only values are escaped, because keys are fixed literals. {{"section","Land"},{"year","7"}}
    // yields "?section=Land&year=7", and an empty list yields an empty string.
    q += (q.empty() ? "?" : "&") + std::string(key) + "=" + UrlEscape(value);
  }
  return q;
}

}  // namespace

http::Handler YrOptions(WebContext& ctx) {
  return [&ctx](http::Request&, http::Response& res) {
    const std::string current = std::to_string(currentYear(ctx.service));
    std::string html = "<option value=\"" + current + "\">Current/" + current + "</option>\n";
    std::vector<int> years = ctx.service.YearRange;  // a copy: the range stays ascending
    // pop_back drops the newest year of the ascending range, and reverse lists the rest newest
    // first. For a range of three years, the current option is followed by the second year, then
    // the first. An empty range gives the current option alone.
    if (!years.empty()) years.pop_back();
    std::reverse(years.begin(), years.end());
    for (int year : years) {
      const std::string y = std::to_string(year);
      html += "<option value=\"" + y + "\">" + y + "</option>\n";
    }
    res.Html(std::move(html));
    res.SetHeader("Content-Type", kHtml);
  };
}

http::Handler BalanceBody(WebContext& ctx) {
  return pageBody(ctx, "BalanceBody", "templates/partial/balance-body.html");
}

http::Handler ResultBody(WebContext& ctx) {
  return pageBody(ctx, "ResultBody", "templates/partial/result-body.html");
}

http::Handler BalanceSection(WebContext& ctx) {
  return [&ctx](http::Request& req, http::Response& res) {
    const std::string section = req.QueryValue("section");
    const std::string label = req.QueryValue("label");
    const std::string year_text = req.QueryValue("year");
    LOG_INFO("section: {}, label: {}, yearstr: {}", section, label, year_text);
    // Year is required here, unlike in the page bodies: a year that does not parse answers 400.
    auto year = ParseDecimalInt(year_text);
    if (!year.ok()) {
      res.Error(400, "could not parse year: " + year.error().message());
      return;
    }
    const store::SectionName name(section);
    // Only the keys of Sectionmap pass, so an unknown section never reaches the database.
    if (!store::ValidSections(name)) {
      res.Error(400, "invalid section");
      return;
    }
    auto accounts = store::RetrieveAccountsBySection(ctx.service.db, name);
    // A valid section with no accounts is not an error: the panel renders with an empty ACCOUNTS
    // list.
    if (!accounts.ok() && !accounts.error().IsNoRows()) {
      res.Error(500, "failed to retrieve accounts");
      return;
    }

    TemplateDict dict("balanceasset");
    dict.SetValue("LABEL", label);
    dict.SetValue("SECTION", section);
    // The refresh URL repeats the request's own three values, so reloading the panel asks for the
    // same section and year.
    dict.SetValue("REFRESH", "/balance/sections" + query({{"section", section},
                                                          {"label", label},
                                                          {"year", year_text}}));
    if (accounts.ok()) {
      for (const store::Account& account : *accounts) {
        // One ultimo query per account. The first failure discards the rows built so far and
        // answers 500.
        auto ultimo = store::RetrieveUltimoByAccountID(ctx.service.db, account.ID, *year);
        if (!ultimo.ok()) {
          res.Error(500, "could not retrieve ultimno of account: " + ultimo.error().message());
          return;
        }
        // The account as listed above already carries its label and
        // category; no second read per line.
        for (const auto& [currency, balance] : ultimo->Balance) {
          // One row per currency the account has a year-end balance in. An account with no ultimo
          // rows adds no row at all.
          TemplateDict* row = dict.AddSectionDictionary("ACCOUNTS");
          row->SetValue("ACCOUNT_ID", account.ID.str());
          row->SetValue("LABEL", account.Label);
          row->SetValue("CATEGORY", account.Category);
          row->SetValue("DEBIT", books::ValueString(balance.Debit));
          row->SetValue("CREDIT", books::ValueString(balance.Credit));
          row->SetValue("CURRENCY", currency.str());
        }
      }
    }
    renderInto(res, "BalanceSection", "templates/fragment/balanceasset.html", dict);
  };
}

// Reads nothing from the store. It renders a shell whose SUMS URL makes the follow-up request.
http::Handler BalanceSectionSums(WebContext&) {
  return [](http::Request& req, http::Response& res) {
    const std::string section = req.QueryValue("section");
    const std::string label = req.QueryValue("label");
    TemplateDict dict("balanceaccount");
    dict.SetValue("LABEL", label);
    dict.SetValue("SECTION", section);
    dict.SetValue("REFRESH",
                  "/balance/sections/sum" + query({{"section", section}, {"label", label}}));
    // The SUMS URL carries no year, so GetAccountEntriesSum receives none and uses 0.
    dict.SetValue("SUMS", "/accounts/entries/sum" + query({{"section", section}}));
    renderInto(res, "BalanceSectionSums", "templates/fragment/balanceaccount.html", dict);
  };
}

http::Handler GetAccountEntriesSum(WebContext& ctx) {
  return [&ctx](http::Request& req, http::Response& res) {
    auto parsed = ParseDecimalInt(req.QueryValue("year"));
    // A missing or unparseable year becomes 0 and is passed as is to RetrieveAccountSum.
    const int year = parsed.ok() ? *parsed : 0;
    auto accounts =
        store::RetrieveAccountsBySection(ctx.service.db, store::SectionName(req.QueryValue("section")));
    // Any lookup failure answers 400, including a section with no accounts. The section is not
    // checked against Sectionmap here.
    if (!accounts.ok()) {
      res.Error(400, "invalid section");
      return;
    }
    std::string html;
    for (const store::Account& account : *accounts) {
      auto sums = store::RetrieveAccountSum(ctx.service.db, account, year);
      if (!sums.ok()) {
        res.Error(400, "failed to retrieve account sum");
        return;
      }
      for (const auto& [currency, sum] : *sums) {
        // The HTML is built by hand, so every stored string goes through HtmlEscape. Each sum is
        // divided by 100 for whole units. No accounts give an empty body.
        html += "<div class=\"balance-row\"><span>" + HtmlEscape(account.ID.str()) +
                "</span><span>" + HtmlEscape(account.Label) + "</span><span>" +
                std::to_string(sum.Debit / 100) + "</span><span>" +
                std::to_string(sum.Credit / 100) + "</span><span>" + HtmlEscape(currency.str()) +
                "</span></div>\n";
      }
    }
    res.Html(std::move(html));
    res.SetHeader("Content-Type", kHtml);
  };
}

http::Handler GetEntryBalance(WebContext& ctx) {
  return [&ctx](http::Request&, http::Response& res) {
    auto balanced = store::BalancedEntries(ctx.service.db);
    if (!balanced.ok()) {
      res.Error(500, "Failed to retrieve the entries to check balance: " +
                         balanced.error().message());
      return;
    }
    res.Html(*balanced ? "<div class=\"kv-val green\">True</div>"
                       : "<div class=\"kv-val red\">False</div>");
    res.SetHeader("Content-Type", kHtml);
  };
}

http::Handler SectionView(WebContext&) {
  return [](http::Request& req, http::Response& res) {
    const std::string section = req.QueryValue("section");
    // Only the exact string "true" picks the small template. Any other value, or none, gives the
    // full view.
    const bool small = req.QueryValue("small") == "true";
    TemplateDict dict("accountview");
    dict.SetValue("TITLE", req.QueryValue("label"));
    dict.SetValue("SECTION", section);
    dict.SetValue("ACCOUNTS", "/section/accounts" + query({{"section", section}}));
    auto out = RenderTemplate(small ? "templates/fragment/accountviewsmall.html"
                                    : "templates/fragment/accountview.html",
                              dict);
    if (!out.ok()) {
      LOG_ERROR("Seciotn view: template parse error: {}", out.error().message());
      res.Error(500, "template error: " + out.error().message());
      return;
    }
    res.Html(std::move(*out));
    res.SetHeader("Content-Type", kHtml);
  };
}

}  // namespace korvant::web
