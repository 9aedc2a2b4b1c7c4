/*
 * Runs the web command line. runCommand splits the raw text into words, honouring quotes and
 * Unicode white space, then hands them to the entry, event or account handlers, or answers fixed
 * texts for the other commands. Handlers check their arguments, then write through the store
 * functions and return a CLIResult reply. runCommand stamps the raw line into that reply. Entry
 * edits and deletions never change stored lines: they append lines that the projection nets
 * against the old ones. completeCommand uses the same splitter and the commandWords table to offer
 * command and sub-command names for a partly typed line.
 */
#include "posting/cli.h"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

#include "platform/log.h"
#include "platform/timefmt.h"
#include "store/accounts.h"
#include "store/entries.h"
#include "store/event_log.h"
#include "store/events.h"
#include "store/ids.h"
#include "store/sections.h"

namespace korvant::posting {
namespace {

// Labels must be longer than this many bytes: shorter ones are typing
// accidents, not descriptions.
constexpr std::size_t kLabelBytesMin = 6;

// The user recorded as creator of every record written here, except entry deletions, which pass an
// empty creator.
constexpr std::string_view kUser = "user";

// ---------------------------------------------------------------------------
// Reply texts.

constexpr std::string_view kHelp =
    "commands: help, entry, event, section, account, alert, config, health, clear";

// Answered, not refused, when "entry" comes with no sub-command. kEntryUnknown is the refusal for
// an unknown sub-command.
constexpr std::string_view kEntryUsage =
    "commands:\n"
    "\t\t\t\"entry add {event_id} {account_id} {currency} {debit in cents} {credit in cents}\"\n"
    "\t\t\t\"entry delete {id}\"\n"
    "\t\t\t\"entry edit {id}\"";
constexpr std::string_view kEntryUnknown =
    "commands:\n"
    "\t\t\t\"entry add {event_id} {account_id} {currency} {debit} {credit}\"\n"
    "\t\t\t\"entry delete {id}\"\n"
    "\t\t\t\"entry edit {id}\"";
constexpr std::string_view kEntryEditUsage = "\"entry edit {id} {field} {value}\":\n"
                                             "\t\t\taccount {account_id}\n"
                                             "\t\t\tcurrency {currency}\n"
                                             "\t\t\tdebit {cents}\n"
                                             "\t\t\tcredit {cents}";
constexpr std::string_view kEntryEditFieldUsage = "\"entry edit {id} {field} {value}\":\n"
                                                  "\t\t\t\t\t\taccount {account_id}\n"
                                                  "\t\t\t\t\t\tcurrency {currency}\n"
                                                  "\t\t\t\t\t\tdebit {cents}\n"
                                                  "\t\t\t\t\t\tcredit {cents}";

constexpr std::string_view kEventUsage = "commands:\n"
                                         "\t\t\t\t\"event add {label} {synthetic} {date}\"\n"
                                         "\t\t\t\t\"event delete {id}\"\n"
                                         "\t\t\t\t\"event edit {id}\"\n"
                                         "\t\t\t\t\"event copy {id}";
constexpr std::string_view kEventUnknown =
    "commands:\n"
    "\t\t\t\t\"event add {label} {synthetic} {date} [ref=ReferenceID]\"\n"
    "\t\t\t\t\"event delete {id}\"\n"
    "\t\t\t\t\"event edit {id}\"";
constexpr std::string_view kEventEditUsage = "\"event edit {id} {field} {value}\":\n"
                                             "\t\t\tlabel {label value}\n"
                                             "\t\t\tsynth {bool}\n"
                                             "\t\t\tdate {dd/mm/yyyy}";

constexpr std::string_view kAccountUsage =
    "commands:\n"
    "\t\t\t\"account add {SectionName} {label} {Category} {Currency}\"\n"
    "\t\t\t\"account delete {id}\"\n"
    "\t\t\t\"account edit {id}\"";
constexpr std::string_view kAccountAddUsage =
    "account add {SectionName} {label} {Category} {Currency}";

// Sent whenever a label is shorter than kLabelBytesMin bytes. Length is counted in bytes, so
// multi-byte letters count more than once.
constexpr std::string_view kLabelTooShort = "Label needs a length of more than 5 chars";
constexpr std::string_view kDateFormat = "date is formatted \"dd/mm/yyyy\"";

// ---------------------------------------------------------------------------
// Text helpers.

// The code point at text[i] and its length in bytes; an invalid byte reads as
// U+FFFD of length 1.
std::pair<char32_t, std::size_t> decodeRune(std::string_view text, std::size_t i) {
  // Requires i < text.size(). Example: "é" encoded as C3 A9 decodes to U+00E9 with length 2.
  // Overlong two-byte leads (C0, C1), three-byte forms below U+0800, surrogates and values above
  // U+10FFFF all decode as U+FFFD of length 1, so scanning always moves on by at least one byte.
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80)
    return {b0, 1};
  auto cont = [&](std::size_t k) { return k < text.size() && (byte(k) & 0xC0) == 0x80; };
  if (b0 >= 0xC2 && b0 <= 0xDF && cont(i + 1)) {
    return {static_cast<char32_t>(((b0 & 0x1F) << 6) | (byte(i + 1) & 0x3F)), 2};
  }
  if (b0 >= 0xE0 && b0 <= 0xEF && cont(i + 1) && cont(i + 2)) {
    char32_t r = ((b0 & 0x0F) << 12) | ((byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F);
    if (r >= 0x800 && (r < 0xD800 || r > 0xDFFF))
      return {r, 3};
  }
  if (b0 >= 0xF0 && b0 <= 0xF4 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
    char32_t r = ((b0 & 0x07) << 18) | ((byte(i + 1) & 0x3F) << 12) | ((byte(i + 2) & 0x3F) << 6) |
                 (byte(i + 3) & 0x3F);
    if (r >= 0x10000 && r <= 0x10FFFF)
      return {r, 4};
  }
  return {0xFFFD, 1};
}

// Encodes a scalar value back to UTF-8, the inverse of decodeRune. U+FFFD comes out as EF BF BD,
// so invalid input bytes become that sequence in rebuilt words.
void appendRune(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

// Unicode white space (the White_Space property).
bool isSpaceRune(char32_t r) {
  // Besides the listed values, the range U+2000 to U+200A (the typographic spaces) is caught by
  // the default branch.
  switch (r) {
  case '\t':
  case '\n':
  case '\v':
  case '\f':
  case '\r':
  case ' ':
  case 0x85:
  case 0xA0:
  case 0x1680:
  case 0x2028:
  case 0x2029:
  case 0x202F:
  case 0x205F:
  case 0x3000:
    return true;
  default:
    return r >= 0x2000 && r <= 0x200A;
  }
}

// A signed 64-bit decimal integer with an optional leading sign, nothing else.
std::optional<std::int64_t> parseInt64(std::string_view text) {
  // The sign is taken off first and the digits are checked on their own, so "", "-" and "+" are
  // refused and leading zeros are accepted.
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty())
    return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9')
      return std::nullopt;
  }
  // Accumulate negatively so that the most negative value fits.
  std::int64_t value = 0;
  for (char c : text) {
    int digit = c - '0';
    // Refuses before value * 10 - digit could drop below INT64_MIN. "-9223372036854775808" is
    // accepted, while "9223372036854775808" reaches INT64_MIN and is refused below because it
    // cannot be negated.
    if (value < (INT64_MIN + digit) / 10)
      return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    if (value == INT64_MIN)
      return std::nullopt;
    value = -value;
  }
  return value;
}

// A valid calendar day written dd/mm/yyyy (two, two and four digits), taken
// as midnight UTC.
std::optional<ZonedTime> parseDayMonthYear(std::string_view text) {
  // Only fixed positions are checked, so "5/3/2024" is refused and "05/03/2024" is accepted.
  if (text.size() != 10 || text[2] != '/' || text[5] != '/')
    return std::nullopt;
  int fields[3] = {0, 0, 0};
  const std::pair<std::size_t, std::size_t> spans[3] = {{0, 2}, {3, 2}, {6, 4}};
  for (int f = 0; f < 3; ++f) {
    for (std::size_t k = spans[f].first; k < spans[f].first + spans[f].second; ++k) {
      if (text[k] < '0' || text[k] > '9')
        return std::nullopt;
      fields[f] = fields[f] * 10 + (text[k] - '0');
    }
  }
  std::chrono::year_month_day day{std::chrono::year{fields[2]},
                                  std::chrono::month{static_cast<unsigned>(fields[1])},
                                  std::chrono::day{static_cast<unsigned>(fields[0])}};
  // year_month_day::ok rejects impossible days. "31/02/2024" and "00/01/2024" are refused, and
  // "29/02/2024" is accepted.
  if (!day.ok())
    return std::nullopt;
  return ZonedTime::FromDay(day);
}

// Command is left empty here; runCommand fills it in for every reply it returns.
CLIResult reply(std::string_view output, bool is_error) {
  return CLIResult{"", std::string(output), is_error};
}
CLIResult refuse(std::string_view output) {
  return reply(output, true);
}
CLIResult answer(std::string_view output) {
  return reply(output, false);
}

// Each call makes a new entry identifier, so the two lines of an edit and each copied line all get
// ids of their own.
store::Entry line(const store::EventID& event, const store::AccountID& account, std::int64_t debit,
                  std::int64_t credit, const store::Currency& currency) {
  return store::Entry{store::CreateEntryID(), event, account, debit, credit, currency};
}

// A record of the command line for an existing or new event.
store::EventConstructure record(const store::EventID& event, std::string_view created_by,
                                std::string_view source, std::string_view status) {
  // Each record gets a new log identifier; the event it targets is passed in.
  store::EventConstructure rec;
  rec.ID = store::CreateEventLogID();
  rec.EventID = event;
  rec.CreatedBy = store::UserID(created_by);
  rec.SourceInfo = std::string(source);
  rec.Status = store::EventStatus(status);
  return rec;
}

using Args = std::vector<std::string>;

// ---------------------------------------------------------------------------
// entry

CLIResult entryAdd(books::ServiceHandler& s, const Args& args) {
  // Arguments beyond the fifth are ignored. Debit and credit may carry a sign, but exactly one of
  // them must be non-zero, for example "entry add <event> <account> EUR 1250 0".
  if (args.size() < 5) {
    return refuse("Please provide values: {event_id} {account_id} {currency} {debit cents} "
                  "{credit cents}");
  }
  store::EventID event(args[0]);
  if (!event.Validate())
    return refuse("invalid event_id");
  store::AccountID account(args[1]);
  if (!account.Validate())
    return refuse("invalid account_id");
  store::Currency currency(args[2]);
  if (!currency.Validate())
    return refuse("invalid currency");
  auto debit = parseInt64(args[3]);
  if (!debit)
    return refuse("debit must be a number");
  auto credit = parseInt64(args[4]);
  if (!credit)
    return refuse("credit must be a number");
  if (*debit != 0 && *credit != 0)
    return refuse("only one of debit or credit can be non-zero");
  if (*debit == 0 && *credit == 0)
    return refuse("either debit or credit must be non-zero");

  store::EventConstructure rec = record(event, kUser, "entry add to event by web cli", "posted");
  rec.Entries.push_back(line(event, account, *debit, *credit, currency));
  // The id is captured before rec is moved into UpdateEvent, so the reply can still name it.
  const store::EntryID id = rec.Entries.front().ID;
  if (Status st = store::UpdateEvent(s.db, std::move(rec), s.clock); !st.ok()) {
    return refuse("failed to save entry: " + st.error().message());
  }
  return answer("entry created: " + id.str());
}

// Deletion appends a line with the sides swapped. An entry crediting 500 gets a line debiting 500.
// An entry with neither a positive credit nor a positive debit gets no line, and the record is
// still sent with no entries.
CLIResult entryDelete(books::ServiceHandler& s, const Args& args) {
  if (args.empty())
    return refuse("Please provide an id");
  store::EntryID id(args[0]);
  if (!id.Validate())
    return refuse("invalid id");
  auto entry = store::RetrieveEntryByID(s.db, id);
  if (!entry.ok())
    return refuse("failed to retrieve entry by id");
  const store::Entry& e = *entry;

  // The reversing line; the projection nets it against the original.
  store::EventConstructure rec = record(e.EventID, "", "", "");
  if (e.Credit > 0) {
    rec.Entries.push_back(line(e.EventID, e.AccountID, e.Credit, 0, e.Currency));
  } else if (e.Debit > 0) {
    rec.Entries.push_back(line(e.EventID, e.AccountID, 0, e.Debit, e.Currency));
  }
  if (Status st = store::UpdateEvent(s.db, std::move(rec), s.clock); !st.ok()) {
    return refuse("failed to delete entry: " + st.error().message());
  }
  return answer("successfully deleted");
}

// Example: old debit 1000, "entry edit <id> debit 1500". The record holds lines (1500, 0) and
// (-1000, 0), and together with the original 1000 they net to 1500. The non-zero check stops an
// edit that would leave both sides set.
CLIResult entryEdit(books::ServiceHandler& s, const Args& args) {
  if (args.size() < 3)
    return refuse(kEntryEditUsage);
  store::EntryID id(args[0]);
  if (!id.Validate())
    return refuse("invalid id");
  auto entry = store::RetrieveEntryByID(s.db, id);
  if (!entry.ok())
    return refuse("entry not found: " + entry.error().message());
  const store::Entry& old = *entry;
  if (old.AccountID.empty() || old.Currency.empty()) {
    return refuse("entry " + id.str() +
                  " is corrupt (empty account/currency) and cannot be edited; delete and "
                  "recreate it instead");
  }

  // A replacement line and a line of the negated old amounts: the projection
  // nets the pair into the corrected line.
  store::EventConstructure rec = record(old.EventID, kUser, "edit entry by web cli", "");
  const std::string& field = args[1];
  const std::string& value = args[2];
  const store::EventID& ev = old.EventID;
  if (field == "debit") {
    auto debit = parseInt64(value);
    if (!debit)
      return refuse("debit must be a number");
    if (*debit != 0 && old.Credit != 0) {
      return refuse("only one of debit or credit can be non-zero");
    }
    rec.Entries = {line(ev, old.AccountID, *debit, 0, old.Currency),
                   line(ev, old.AccountID, -old.Debit, 0, old.Currency)};
  } else if (field == "credit") {
    auto credit = parseInt64(value);
    if (!credit)
      return refuse("credit must be a number");
    if (*credit != 0 && old.Debit != 0) {
      return refuse("only one of debit or credit can be non-zero");
    }
    rec.Entries = {line(ev, old.AccountID, 0, *credit, old.Currency),
                   line(ev, old.AccountID, 0, -old.Credit, old.Currency)};
  } else if (field == "account") {
    store::AccountID account(value);
    if (!account.Validate())
      return refuse("invalid account_id");
    // Moving to another account books the old amounts on the new account and their negation on the
    // old one. The old account then nets to zero.
    rec.Entries = {line(ev, account, old.Debit, old.Credit, old.Currency),
                   line(ev, old.AccountID, -old.Debit, -old.Credit, old.Currency)};
  } else if (field == "currency") {
    store::Currency currency(value);
    if (!currency.Validate())
      return refuse("invalid currency");
    rec.Entries = {line(ev, old.AccountID, old.Debit, old.Credit, currency),
                   line(ev, old.AccountID, -old.Debit, -old.Credit, old.Currency)};
  } else {
    return refuse(kEntryEditFieldUsage);
  }
  if (Status st = store::UpdateEvent(s.db, std::move(rec), s.clock); !st.ok()) {
    return refuse("failed to save entry: " + st.error().message());
  }
  return answer("successfully updated");
}

// words[0] is the command itself. The sub-command is words[1] and the handler receives only the
// words after it.
CLIResult entryCommand(books::ServiceHandler& s, const Args& words) {
  if (words.size() < 2)
    return answer(kEntryUsage);
  const std::string& sub = words[1];
  Args args(words.begin() + 2, words.end());
  if (sub == "add")
    return entryAdd(s, args);
  if (sub == "delete")
    return entryDelete(s, args);
  if (sub == "edit")
    return entryEdit(s, args);
  return refuse(kEntryUnknown);
}

// ---------------------------------------------------------------------------
// event

CLIResult eventAdd(books::ServiceHandler& s, const Args& args) {
  // args[0] is the label and args[1] is the date; anything after them is ignored.
  if (args.size() < 2)
    return refuse("Please provide values: {label} {date}");
  const std::string& label = args[0];
  if (label.size() < kLabelBytesMin)
    return refuse(kLabelTooShort);
  auto date = parseDayMonthYear(args[1]);
  if (!date)
    return refuse(kDateFormat);

  // The new event's identifier is made here and read back from rec before the move, so the reply
  // can report it.
  store::EventConstructure rec = record(store::CreateEventID(), kUser, "web cli", "posted");
  rec.Label = label;
  rec.Date = *date;
  const store::EventID id = rec.EventID;
  if (Status st = store::InsertEvent(s.db, std::move(rec), s.clock); !st.ok()) {
    LOG_ERROR("CLI: event add: {}", st.error().message());
    return refuse("failed to save event");
  }
  return answer("event created: " + id.str());
}

CLIResult eventCopy(books::ServiceHandler& s, const Args& args) {
  if (args.empty())
    return refuse("Please provide an id");
  store::EventID source_id(args[0]);
  if (!source_id.Validate())
    return refuse("invalid id");
  auto source = store::RetrieveEventByID(s.db, source_id);
  if (!source.ok())
    return refuse("failed to retrieve event: " + source.error().message());

  store::EventConstructure rec = record(store::CreateEventID(), kUser, "web cli", "posted");
  // "copy" is appended with no separator: "Rent March" becomes "Rent Marchcopy".
  rec.Label = source->Label + "copy";
  rec.Date = source->Date;
  // The copied lines are new lines of the new event: fresh identifiers, so
  // no record ever names another event's lines.
  for (const store::Entry& e : source->Entries) {
    rec.Entries.push_back(line(rec.EventID, e.AccountID, e.Debit, e.Credit, e.Currency));
  }
  const store::EventID id = rec.EventID;
  const std::size_t count = rec.Entries.size();
  if (Status st = store::InsertEvent(s.db, std::move(rec), s.clock); !st.ok()) {
    LOG_ERROR("CLI: event copy: {}", st.error().message());
    return refuse("failed to save event");
  }
  return answer(
      fmt::format("event copied and created: {}, {} with {} enstries", source_id, id, count));
}

// The event must exist before anything is written. The record carries only the changed field,
// either Label or Date, next to the "corrected" status.
CLIResult eventEdit(books::ServiceHandler& s, const Args& args) {
  if (args.size() < 3)
    return refuse(kEventEditUsage);
  store::EventID id(args[0]);
  if (!id.Validate())
    return refuse("invalid id");
  if (auto current = store::RetrieveEventByID(s.db, id); !current.ok()) {
    return refuse("event not found: " + current.error().message());
  }
  const std::string& field = args[1];
  const std::string& value = args[2];

  store::EventConstructure rec = record(id, kUser, "web cli", "corrected");
  std::string_view success;
  if (field == "date") {
    auto date = parseDayMonthYear(value);
    if (!date)
      return refuse(kDateFormat);
    rec.Date = *date;
    success = "successfully changed date";
  } else if (field == "label") {
    if (value.size() < kLabelBytesMin)
      return refuse(kLabelTooShort);
    rec.Label = value;
    success = "successfully cahnged label";
  } else {
    return refuse(kEventEditUsage);
  }
  if (Status st = store::UpdateEvent(s.db, std::move(rec), s.clock); !st.ok()) {
    LOG_ERROR("CLI: event edit: {}", st.error().message());
    return refuse("failed to save event");
  }
  return answer(success);
}

// Refuses only on a malformed id or a store failure, which is logged; the event itself is not
// looked up first.
CLIResult eventDelete(books::ServiceHandler& s, const Args& args) {
  if (args.empty())
    return refuse("Please provide an id");
  store::EventID id(args[0]);
  if (!id.Validate())
    return refuse("invalid id");
  if (Status st = store::DeleteEvent(s.db, id, store::UserID(kUser), s.clock); !st.ok()) {
    LOG_ERROR("CLI: event delete: {}", st.error().message());
    return refuse("failed to delete event");
  }
  return answer("successfully deleted");
}

CLIResult eventCommand(books::ServiceHandler& s, const Args& words) {
  if (words.size() < 2)
    return answer(kEventUsage);
  const std::string& sub = words[1];
  Args args(words.begin() + 2, words.end());
  if (sub == "add")
    return eventAdd(s, args);
  if (sub == "copy")
    return eventCopy(s, args);
  if (sub == "edit")
    return eventEdit(s, args);
  if (sub == "delete")
    return eventDelete(s, args);
  return refuse(kEventUnknown);
}

// ---------------------------------------------------------------------------
// account

CLIResult accountAdd(books::ServiceHandler& s, const Args& args) {
  // args[2] is stored as the fourth Account field. args[3] is only checked as a currency and is
  // not passed to InsertAccount.
  if (args.size() < 4)
    return refuse(kAccountAddUsage);
  store::SectionName section(args[0]);
  if (!store::ValidSections(section))
    return refuse("invalid section name");
  const std::string& label = args[1];
  if (label.size() < kLabelBytesMin)
    return refuse(kLabelTooShort);
  if (!store::Currency(args[3]).Validate())
    return refuse("invalid currency");
  auto id = store::CreateAccountID(section);
  if (!id.ok())
    return refuse("failed to create account id");
  if (Status st = store::InsertAccount(s.db, store::Account{*id, section, label, args[2]});
      !st.ok()) {
    LOG_ERROR("CLI: account add: {}", st.error().message());
    return refuse("failed to save account");
  }

  // The register skips an account whose section already has the label; then
  // the new identifier was never stored and the existing one is the answer.
  auto stored = store::RetrieveAccountByID(s.db, *id);
  if (stored.ok())
    return answer("account created: " + id->str());
  // Only a missing row leads to the sibling search. Any other read error, or no sibling with the
  // same label, falls through to the logged failure below.
  if (stored.error().IsNoRows()) {
    auto siblings = store::RetrieveAccountsBySection(s.db, section);
    if (siblings.ok()) {
      for (const store::Account& a : *siblings) {
        if (a.Label == label)
          return refuse("account already exists: " + a.ID.str());
      }
    }
  }
  LOG_ERROR("CLI: account add: account {} not found after insert", *id);
  return refuse("failed to save account");
}

// Any sub-command other than "add" gets the not-implemented answer, including unknown words.
CLIResult accountCommand(books::ServiceHandler& s, const Args& words) {
  if (words.size() < 2)
    return refuse(kAccountUsage);
  if (words[1] != "add")
    return answer("account edit is not implemented yet");
  return accountAdd(s, Args(words.begin() + 2, words.end()));
}

// ---------------------------------------------------------------------------
// Completion.

struct CommandWords {
  // The word matched against the first word of the line.
  std::string_view command;
  // Sub-commands offered after the command; an empty list offers none.
  std::vector<std::string_view> subs;
};

// In the order help lists them; sub-commands that do something.
const std::vector<CommandWords>& commandWords() {
  // Built once on first use. Completion offers entries in this order, which matches kHelp.
  static const std::vector<CommandWords> words = {
      {"help", {}},
      {"entry", {"add", "delete", "edit"}},
      {"event", {"add", "copy", "edit", "delete"}},
      {"section", {}},
      {"account", {"add"}},
      {"alert", {}},
      {"config", {}},
      {"health", {}},
      {"clear", {}},
  };
  return words;
}

// An empty prefix matches every text, which is how completion lists everything for an empty word.
bool hasPrefix(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

} // namespace

// Trims from the front one code point at a time, and from the back by stepping over at most three
// continuation bytes. Example: "  ab" followed by U+3000 (E3 80 80) backs up two bytes, decodes a
// three-byte space and returns "ab".
std::string_view TrimSpace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto [r, len] = decodeRune(text, begin);
    if (!isSpaceRune(r))
      break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the first byte of the last code point.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 &&
           end - start < 4) {
      --start;
    }
    auto [r, len] = decodeRune(text, start);
    if (start + len != end) {
      // Not a whole code point (a stray continuation byte): not white space.
      break;
    }
    if (!isSpaceRune(r))
      break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

// Example: event add "Rent March" 05/03/2024 gives four words, the third being Rent March. Quoted
// parts join the text next to them (ab"c d" gives "abc d"), and the other quote character inside
// quotes is literal. An empty pair of quotes still makes an empty word, because has_content is set
// when the quote opens.
Result<std::vector<std::string>> splitCommandLine(std::string_view raw) {
  std::vector<std::string> words;
  std::string word;
  bool in_quotes = false;
  char32_t quote = 0;
  bool has_content = false;
  for (std::size_t i = 0; i < raw.size();) {
    auto [r, len] = decodeRune(raw, i);
    i += len;
    if (in_quotes) {
      if (r == quote) {
        in_quotes = false;
      } else {
        appendRune(word, r);
      }
    } else if (r == '"' || r == '\'') {
      in_quotes = true;
      quote = r;
      has_content = true;
    } else if (isSpaceRune(r)) {
      if (has_content)
        words.push_back(std::move(word));
      word.clear();
      has_content = false;
    } else {
      appendRune(word, r);
      has_content = true;
    }
  }
  if (in_quotes)
    return Error("unterminated quote");
  if (has_content)
    words.push_back(std::move(word));
  return words;
}

// An empty or all-blank line leaves result default-constructed. Every path, including an
// unterminated quote, ends with Command set to the raw line.
CLIResult runCommand(books::ServiceHandler& service, std::string_view raw) {
  CLIResult result;
  auto words = raw.empty() ? Result<Args>(Args{}) : splitCommandLine(raw);
  if (!words.ok()) {
    result = refuse(words.error().message());
  } else if (!words->empty()) {
    const Args& w = *words;
    const std::string& command = w[0];
    if (command == "help") {
      result = answer(kHelp);
    } else if (command == "entry") {
      result = entryCommand(service, w);
    } else if (command == "event") {
      result = eventCommand(service, w);
    } else if (command == "account") {
      result = accountCommand(service, w);
    } else if (command == "alert") {
      result = answer("commands: alert list, alert dismiss {id}");
    } else if (command == "config") {
      result = answer("commands: config show");
    } else if (command == "health") {
      result = answer("service healthy");
    } else if (command == "clear") {
      result = answer("");
    } else if (command == "section") {
      result = answer("section is not implemented yet");
    } else {
      result = refuse("unknown command: " + command);
    }
  }
  result.Command = std::string(raw);
  return result;
}

// Examples: "ev" gives "event". "event " gives all four event sub-commands. "event c" gives
// "copy". "event copy ", "" and an unterminated quote give nothing.
std::vector<std::string> completeCommand(std::string_view q) {
  std::vector<std::string> out;
  auto words = splitCommandLine(q);
  if (!words.ok())
    return out;
  // Whether the last word is still being typed (no blank after it).
  std::string_view trimmed = TrimSpace(q);
  // The pointer test works because TrimSpace returns a view into q: the last word is still open
  // only if no white space follows it.
  const bool open_word = !trimmed.empty() && trimmed.data() + trimmed.size() == q.data() + q.size();
  const Args& w = *words;
  if (w.size() <= 1 && open_word) {
    std::string_view prefix = w.empty() ? std::string_view() : std::string_view(w[0]);
    for (const CommandWords& c : commandWords()) {
      if (hasPrefix(c.command, prefix))
        out.emplace_back(c.command);
    }
    return out;
  }
  // A command and the sub-command being typed (or none yet).
  if (w.empty() || w.size() > 2 || (w.size() == 2 && !open_word))
    return out;
  std::string_view prefix = w.size() == 2 ? std::string_view(w[1]) : std::string_view();
  for (const CommandWords& c : commandWords()) {
    if (c.command != w[0])
      continue;
    for (std::string_view sub : c.subs) {
      if (hasPrefix(sub, prefix))
        out.emplace_back(sub);
    }
  }
  return out;
}

} // namespace korvant::posting
