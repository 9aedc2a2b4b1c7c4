// The help texts: static fragments open to everybody, holding no company data.
#include "platform/log.h"
#include "platform/templates.h"
#include "web/pages.h"

namespace korvant::web {

// path is captured by value, so the handler keeps its own copy. The dict is named after the
// template but gets no values, so only static text is rendered; a template that did not parse
// gives 500 plus a log line.
http::Handler partialHandler(const std::string& path) {
  return [path](http::Request&, http::Response& res) {
    TemplateDict dict(path);
    auto html = RenderTemplate(path, dict);
    if (!html.ok()) {
      LOG_ERROR("partialHandler({}): template parse error: {}", path, html.error().message());
      res.Error(500, "template error: " + html.error().message());
      return;
    }
    res.Html(std::move(html).value());
  };
}

void RegisterWikiPartial(http::Router& router) {
  // Four help routes, each tied to its own template; all of them are registered with the flag
  // false, like the open routes.
  const std::pair<const char*, const char*> partials[] = {
      {"GET /wiki/partial/entries", "templates/partial/wiki-entries.html"},
      {"GET /wiki/partial/events", "templates/partial/wiki-events.html"},
      {"GET /wiki/partial/reference", "templates/partial/wiki-reference.html"},
      {"GET /wiki/partial/accounts", "templates/partial/wiki-accounts.html"},
  };
  for (const auto& [pattern, path] : partials) {
    router.Handle(pattern, partialHandler(path), false);
  }
}

}  // namespace korvant::web
