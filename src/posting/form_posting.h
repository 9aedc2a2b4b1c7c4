// Building and storing the event-log record of one event form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "books/service.h"
#include "platform/http/message.h"
#include "platform/timefmt.h"
#include "store/event_log.h"

namespace korvant::posting {

// Who a record names as author, source and status.
enum class Authorship {
  kWebForm,  // "user", "web form", "posted"
  kNone,     // all three empty (the capital contribution form)
};

// A new event's first record: fresh log and event IDs, no lines yet.
store::EventConstructure NewFormRecord(std::string label, const ZonedTime& date,
                                       Authorship authorship);

// Appends a line with a fresh entry ID; the line's own event stays empty
// (the projection keys lines by the record's event).
void AddLine(store::EventConstructure& record, const store::AccountID& account,
             std::int64_t debit, std::int64_t credit, const store::Currency& currency);

// Takes the optional PDF of the form (attaching it to record) and appends the
// record with InsertEvent. Answers the refusal or failure itself and returns
// false; on success returns true and leaves the answer to the caller.
bool StoreFormEvent(books::ServiceHandler& service, std::string_view handler,
                    const http::Request& req, http::Response& res,
                    store::EventConstructure record, bool take_attachment);

}  // namespace korvant::posting
