/*
 * Builds the event-log record that an event form posts, then stores it. NewFormRecord starts the
 * record with fresh log and event IDs. AddLine appends its lines. StoreFormEvent takes the
 * optional PDF and inserts the record, so the three are called in that order.
 */
#include "posting/form_posting.h"

#include <optional>
#include <utility>

#include "platform/log.h"
#include "posting/attachment_intake.h"

namespace korvant::posting {

store::EventConstructure NewFormRecord(std::string label, const ZonedTime& date,
                                       Authorship authorship) {
  store::EventConstructure record;
  record.ID = store::CreateEventLogID();
  record.EventID = store::CreateEventID();
  record.Label = std::move(label);
  record.Date = date;
  // With Authorship::kNone the author, source and status fields keep their default-constructed
  // values.
  if (authorship == Authorship::kWebForm) {
    record.CreatedBy = store::UserID("user");
    record.SourceInfo = "web form";
    record.Status = store::EventStatus("posted");
  }
  return record;
}

void AddLine(store::EventConstructure& record, const store::AccountID& account,
             std::int64_t debit, std::int64_t credit, const store::Currency& currency) {
  record.Entries.push_back(
      store::Entry{store::CreateEntryID(), store::EventID(), account, debit, credit, currency});
}

bool StoreFormEvent(books::ServiceHandler& service, std::string_view handler,
                    const http::Request& req, http::Response& res,
                    store::EventConstructure record, bool take_attachment) {
  std::optional<store::Attachment> attachment;
  // TakeFormPDF writes the refusal itself, so returning false here leaves the response as it wrote
  // it.
  if (take_attachment && !TakeFormPDF(req, service, record.EventID, res, attachment)) {
    return false;
  }
  // The attachment is copied into the record before the record is moved into InsertEvent, so the
  // local copy is still there for the cleanup below.
  if (attachment) record.Attachments.push_back(*attachment);
  if (Status st = store::InsertEvent(service.db, std::move(record), service.clock); !st.ok()) {
    LOG_ERROR("{}: failed to insert event: {}", handler, st.error().message());
    // The file would otherwise lie on disk without a record naming it.
    if (attachment) RemoveStoredAttachment(*attachment);
    res.Error(500, "failed to insert event: " + st.error().message());
    return false;
  }
  return true;
}

}  // namespace korvant::posting
