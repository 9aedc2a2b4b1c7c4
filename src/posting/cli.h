// The command line of the dashboard: one typed line in, one reply out.
//
// Invariants:
//   1. No command writes a ledger row; every change is one record appended
//      through the event log (InsertEvent, UpdateEvent, DeleteEvent), and a
//      correction posts offsetting lines that the projection nets.
//   2. Checks run in a fixed order and the first failing one answers; nothing
//      is written before every check of a command has passed.
//   3. runCommand never fails: every refusal or store error is a reply with
//      IsError set, carrying the store's message where the reply names one.
//   4. No state is kept between commands.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "books/service.h"
#include "platform/error.h"
#include "platform/http/message.h"

namespace korvant::posting {

// The outcome of one command line.
struct CLIResult {
  std::string Command;  // the line as received (trimmed)
  std::string Output;   // the reply; may be empty
  bool IsError = false; // a refusal or failure: shown with the class "cli-error"

  friend bool operator==(const CLIResult&, const CLIResult&) = default;
};

// Splits a command line into words: blanks separate, single or double quotes
// group (an empty pair gives an empty word), no escape character. An open
// quote fails with "unterminated quote".
Result<std::vector<std::string>> splitCommandLine(std::string_view raw);

// text without leading and trailing Unicode white space.
std::string_view TrimSpace(std::string_view text);

// Parses and runs one command against the ledger of service.
CLIResult runCommand(books::ServiceHandler& service, std::string_view raw);

// Completion candidates for q (already lower-cased): command words matching
// q by prefix; when q holds a command and a partial word, that command's
// sub-commands matching the partial word.
std::vector<std::string> completeCommand(std::string_view q);

// "/cli": POST with the field "cmd", answered with the "cliline" fragment.
http::Handler CLIHandler(books::ServiceHandler& service);
// "/cli/complete": the Tab-key completion source, a JSON list of texts.
http::Handler CLICompleteHandler(books::ServiceHandler& service);

} // namespace korvant::posting
