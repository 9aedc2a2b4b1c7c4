// Steps the form handlers share: serving an embedded template, telling
// whether a posted body could be parsed as a form, and reading the fields
// every form reads the same way (dates, flags).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/http/message.h"
#include "platform/templates.h"
#include "platform/timefmt.h"

namespace korvant::posting {

// Renders template name with dict. On failure logs
// "<handler>: template parse error: <error>", answers 500
// "template error: <error>" and returns nothing. Templates are parsed once
// at start-up, so a broken one is the only way rendering fails.
std::optional<std::string> renderOrAnswer(std::string_view handler, const std::string& name,
                                          const TemplateDict& dict, http::Response& res);

// Answers a form template rendered without data.
void serveForm(std::string_view handler, const std::string& name, http::Response& res);

// Answers a field fragment: "Content-Type" is set before rendering.
void serveField(std::string_view handler, const std::string& name, http::Response& res);

// Whether the query and a url-encoded body are well formed: every "%" starts
// a two-digit hexadecimal escape. (Our HTTP layer decodes leniently; a form
// handler still has to refuse what a strict parser would.)
bool formParsable(const http::Request& req);

// Whether the body is a multipart/form-data form (the forms that may carry a
// file accept nothing else) and its query is well formed.
bool multipartParsable(const http::Request& req);

// A date written dd/mm/yyyy, as midnight UTC; impossible days are refused.
Result<ZonedTime> parseFormDate(std::string_view text);

// Form flags are true only for the exact text "yes".
inline bool formFlag(std::string_view value) { return value == "yes"; }

}  // namespace korvant::posting
