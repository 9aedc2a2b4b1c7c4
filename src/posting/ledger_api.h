// The ledger inspection routes the pages load with htmx: the events list, the
// lines and history of one event, event deletion, attachment download,
// upload and removal, the notes list and the accounts list, and the chain
// check of the audit page. Every answer is an HTML fragment or a plain-text
// error; none of them takes the service lock.
//
// Invariants:
//   1. Reads only, except the deletions and the attachment upload, each one
//      store call.
//   2. Text placed into hand-built HTML goes through HtmlEscape, identifiers
//      placed into URLs also through UrlEscape.
//   3. A file is served or removed only when its registered path lies below
//      the data directory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "books/service.h"
#include "platform/error.h"
#include "platform/http/message.h"
#include "platform/json_writer.h"

namespace korvant::posting {

// The JSON error answer of the creation routes: {"error": "..."}.
struct ErrorResponse {
  std::string Error;
};
Json ToJson(const ErrorResponse& e);

// Sets "Content-Type" to "application/json" and the status, and writes value
// as JSON (with < > & escaped) followed by a line feed.
void writeJSON(http::Response& w, int status, const Json& value);

// "%d B" below 1024, else "%.1f %cB" with K, M, G, T, P or E.
std::string formatBytes(std::int64_t size);

// Where served attachment files must lie, relative to the working directory.
inline constexpr std::string_view kDataDir = "data";

// Whether path, with symbolic links resolved, lies below root.
bool PathBelow(const std::string& path, std::string_view root);

// "GET /api/events": every event, newest first, with year and quarter
// separators, sums and the missing-attachment mark.
http::Handler GetEvents(books::ServiceHandler& service);
// "/api/event": GET lists the lines of the event "id"; DELETE deletes it.
http::Handler EventHandler(books::ServiceHandler& service);
// "POST /api/events/delete": deletes the event "eventid".
http::Handler DeleteEvent(books::ServiceHandler& service);
// "GET /event-log": the event-log records of the event "id", oldest first.
http::Handler EventLogHandler(books::ServiceHandler& service);
// Whether the event-history template parsed; start-up stops when not.
Status CheckEventLogTemplate();
// "/api/attachment": GET serves a file, POST stores a PDF, DELETE removes one.
http::Handler Attachment(books::ServiceHandler& service);
// "/api/attachments": the attachments of the event "id" and an upload row.
http::Handler GetAttachments(books::ServiceHandler& service);
// "GET /api/notes": every asset note with its yearly opening and closing sums.
http::Handler GetNotes(books::ServiceHandler& service);
// "GET /api/accounts": the accounts grouped by section, results first.
http::Handler GetAccounts(books::ServiceHandler& service);
// "GET /api/chain/verify": recomputes the event log's hash chain.
http::Handler VerifyChainHandler(books::ServiceHandler& service);

} // namespace korvant::posting
