// Identifier and code types of the ledger.
//
// Every record is named by a prefixed text identifier: the prefix text (which
// ends in an underscore), one more underscore and a 12-character base-62
// suffix, e.g. "entry__3fZ09aKq1bXy". Account identifiers carry their
// section's shorthand between the prefix and the suffix
// ("acco__FMA_3fZ09aKq1bXy").
//
// Invariants:
//   1. Each kind of text is its own type, so an EventID never passes where an
//      AccountID is expected; conversion from a plain string is explicit.
//   2. Random suffixes are uniform over the alphabet (bytes >= 248 rejected).
//   3. Seeded suffixes depend only on the seed: the same seed gives the same
//      account identifier on every run.
//   4. Mirroring an account suffix twice gives back the original identifier.
#pragma once

#include <fmt/format.h>

#include <compare>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace korvant::store {

class Db;

// A distinct text type: a thin wrapper over std::string.
template <class Tag>
struct StrongText {
  std::string value;

  StrongText() = default;
  explicit StrongText(std::string v) : value(std::move(v)) {}
  explicit StrongText(std::string_view v) : value(v) {}
  explicit StrongText(const char* v) : value(v) {}

  const std::string& str() const { return value; }
  bool empty() const { return value.empty(); }

  // The format rules of the kind; declared only for kinds that have them.
  bool Validate() const;

  friend bool operator==(const StrongText&, const StrongText&) = default;
  friend auto operator<=>(const StrongText&, const StrongText&) = default;
};

using AccountID = StrongText<struct AccountIDTag>;
using EntryID = StrongText<struct EntryIDTag>;
using EventID = StrongText<struct EventIDTag>;
using EventLogID = StrongText<struct EventLogIDTag>;
using NoteID = StrongText<struct NoteIDTag>;
using AttachmentID = StrongText<struct AttachmentIDTag>;
using AlertID = StrongText<struct AlertIDTag>;
using UserID = StrongText<struct UserIDTag>;  // author of an event-log record
using SectionName = StrongText<struct SectionNameTag>;
using ReportType = StrongText<struct ReportTypeTag>;  // "Results" or "Balance"
using Currency = StrongText<struct CurrencyTag>;      // "DKK", "EUR" or "USD"
using Class = StrongText<struct ClassTag>;            // the company's report class
using EventStatus = StrongText<struct EventStatusTag>;

// Prefix + remainder split at the first underscore: exactly two parts, the
// second 12 bytes long. Characters are not checked.
template <> bool EntryID::Validate() const;
template <> bool EventID::Validate() const;
template <> bool EventLogID::Validate() const;
template <> bool NoteID::Validate() const;
template <> bool AttachmentID::Validate() const;
// "acco__" + 12 base-62 characters, or "acco__" + known shorthand + "_" + 12.
template <> bool AccountID::Validate() const;
// Exactly "DKK", "EUR" or "USD".
template <> bool Currency::Validate() const;
// Exactly "B", "C_Medium", "C_Large" or "D".
template <> bool Class::Validate() const;

// Every generated suffix has this many characters.
inline constexpr int randomLen = 12;

inline constexpr std::string_view kBase62Alphabet =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// True when every character is an ASCII digit or letter (true for "").
bool isBase62(std::string_view text);

// n characters from the cryptographic random source. A failing source ends
// the process: an identifier that is not unpredictable must never be issued.
std::string randomBase62(int n);

// length characters derived from SHA-256 of the seed; least significant
// base-62 digit first.
std::string deterministicBase62(std::string_view seed, int length);

// The mirror of a base-62 character: alphabet[61 - index(c)]. Returns 0 for a
// character outside the alphabet.
char siblingChar(char c);

EntryID CreateEntryID();
EventID CreateEventID();
EventLogID CreateEventLogID();
NoteID CreateNoteID();
AttachmentID CreateAttachmentID();
AlertID CreateAlertID();

// "acco__<shorthand>_<suffix>"; the suffix is seeded by seeds[0] when that is
// present and not empty, random otherwise.
Result<AccountID> CreateAccountID(const SectionName& section,
                                  const std::vector<std::string>& seeds = {});

// The section an account identifier names through its shorthand, or else the
// section of the account in the register.
Result<SectionName> AccountIDSection(Db& db, const AccountID& id);

// The identifier of the accumulated-depreciation sibling: the suffix mirrored
// with siblingChar, the shorthand kept.
Result<AccountID> SiblingAccountID(const AccountID& id);

}  // namespace korvant::store

template <class Tag>
struct std::hash<korvant::store::StrongText<Tag>> {
  std::size_t operator()(const korvant::store::StrongText<Tag>& t) const noexcept {
    return std::hash<std::string>()(t.value);
  }
};

template <class Tag>
struct fmt::formatter<korvant::store::StrongText<Tag>> : fmt::formatter<std::string_view> {
  template <class FormatContext>
  auto format(const korvant::store::StrongText<Tag>& t, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(t.value, ctx);
  }
};
