// The HTTP side of the command line: the command route and its completion
// source. Every command answer is a "cliline" fragment with status 200, also
// for refusals; only transport problems get an HTTP error.
#include <cctype>

#include "platform/json_writer.h"
#include "platform/limits.h"
#include "platform/log.h"
#include "platform/strings.h"
#include "platform/templates.h"
#include "posting/cli.h"
#include "posting/form_support.h"
#include "store/event_log.h"

namespace korvant::posting {
namespace {

constexpr const char* kCliLineTemplate = "templates/fragment/cliline.html";

// text cut to at most max bytes, never inside a UTF-8 sequence.
std::string_view cutUtf8(std::string_view text, std::size_t max) {
  if (text.size() <= max)
    return text;
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    --end;
  return text.substr(0, end);
}

// The log's newest hash, or "" when it cannot be read.
std::string chainTip(books::ServiceHandler& service) {
  auto conn = service.db.Acquire();
  auto tip = store::RetrieveEventLatestHash(conn.get());
  return tip.ok() ? *tip : std::string();
}

} // namespace

http::Handler CLIHandler(books::ServiceHandler& service) {
  return [&service](http::Request& req, http::Response& res) {
    if (req.method != "POST") {
      res.Error(405, "method not allowed");
      return;
    }
    if (!formParsable(req)) {
      res.Error(400, "bad request");
      return;
    }
    std::string raw = req.FormValue("cmd");
    std::string_view cmd = TrimSpace(raw);

    CLIResult result;
    if (cmd.size() > limits::kCommandBytesMax) {
      // Neither run nor logged in full: it is a paste accident, and the echo
      // stays readable.
      LOG_INFO("CLI: refused input of {} bytes", cmd.size());
      result = CLIResult{
          std::string(cutUtf8(cmd, 80)) + "…",
          fmt::format("command too long: at most {} bytes", limits::kCommandBytesMax), true};
    } else {
      LOG_INFO("CLI: raw input {}", GoQuote(cmd));
      const std::string tip_before = chainTip(service);
      result = runCommand(service, cmd);
      // A command that appended to the log (an event added, corrected, copied
      // or deleted) makes the lists on the page reload, as a delete from the
      // list itself does.
      if (chainTip(service) != tip_before)
        res.SetHeader("HX-Trigger", "itemDeleted");
    }

    TemplateDict dict("cliline");
    dict.SetValue("COMMAND", result.Command);
    dict.SetValue("OUTPUT", result.Output);
    if (result.IsError)
      dict.ShowSection("ERROR");
    res.SetHeader("Content-Type", "text/html");
    auto html = RenderTemplate(kCliLineTemplate, dict);
    if (!html.ok()) {
      LOG_ERROR("CLI: render error: {}", html.error().message());
      return;
    }
    res.status = 200;
    res.body = std::move(*html);
  };
}

http::Handler CLICompleteHandler(books::ServiceHandler&) {
  return [](http::Request& req, http::Response& res) {
    std::string q = req.QueryValue("q");
    for (char& c : q)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (q.empty()) {
      res.status = 200;
      return;
    }
    Json list = Json::array();
    for (const std::string& word : completeCommand(q))
      list.push_back(word);
    res.SetHeader("Content-Type", "application/json");
    res.status = 200;
    res.body = WriteJson(list);
  };
}

} // namespace korvant::posting
