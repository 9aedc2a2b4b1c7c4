/*
 * Finds events that have no attachment and records an in-memory alert for each one, and picks the
 * identifier an alert row shows. AlertCheckting reads two ID lists from the store: events with
 * attachments and all events. It puts the first list into a hash set and appends one alert per
 * event missing from it to the handler's alerts list. Alerts already in that list are kept, so a
 * second call adds duplicates.
 */
#include "books/alerts.h"

#include <unordered_set>

#include "books/service.h"
#include "store/attachments.h"
#include "store/events.h"

namespace korvant::books {

std::string AlertSubject(const Alert& alert) {
  // Entry takes precedence over Event, and Event over Reference. Only the first non-empty one is
  // shown.
  if (!alert.Entry.value.empty()) return alert.Entry.value;
  if (!alert.Event.value.empty()) return alert.Event.value;
  return alert.Reference.value;
}

Status ServiceHandler::AlertCheckting() {
  auto with_attachments = store::RetrieveAllAttachmentEventIDs(db);
  if (!with_attachments.ok()) {
    return Error::Wrap("failed to retrieve atts event for db", with_attachments.error());
  }
  auto all = store::GetAllEventIDs(db);
  if (!all.ok()) return Error::Wrap("failed to retrieve events for db", all.error());

  // A hash set makes each lookup constant-time instead of a scan of the attachment list per event.
  const std::unordered_set<store::EventID> documented(with_attachments->begin(),
                                                      with_attachments->end());
  for (const store::EventID& id : *all) {
    if (documented.contains(id)) continue;
    Alert alert;
    alert.ID = store::CreateAlertID();
    alert.Message = std::string(kAlertMissingAttachment);
    alert.Event = id;
    alerts.push_back(std::move(alert));
  }
  return Status::Ok();
}

}  // namespace korvant::books
