// The alert list fragment of the dashboard and alerts pages.
#include "web/alerts.h"

#include "platform/log.h"
#include "platform/templates.h"

namespace korvant::web {

http::Handler GetAlerts(books::ServiceHandler& service) {
  return [&service](http::Request&, http::Response& res) {
    TemplateDict dict("alerts");
    // Filled during start-up only, so read without the lock.
    for (const books::Alert& alert : service.alerts) {
      const std::string subject = books::AlertSubject(alert);
      if (subject.empty()) continue;
      TemplateDict* row = dict.AddSectionDictionary("ROWS");
      row->SetValue("MESSAGE", alert.Message);
      row->SetValue("SUBJECT", subject);
    }
    auto html = RenderTemplate("templates/fragment/alerts.html", dict);
    if (!html.ok()) {
      // The template is checked by the tests; an empty list beats a broken panel.
      LOG_ERROR("GetAlerts: template parse error: {}", html.error().message());
      res.Html("");
      return;
    }
    res.Html(std::move(html).value());
  };
}

}  // namespace korvant::web
