/*
 * Makes and checks the ledger's text identifiers. New suffixes come from randomBase62, which draws
 * bytes from a per-thread RandomBlock and keeps only those below kAcceptedByteLimit, or from
 * deterministicBase62, which peels base-62 digits off a SHA-256 digest by repeated division. Each
 * Validate specialization strips its prefix and splits the rest at the first underscore with
 * splitFirstUnderscore. AccountIDSection and SiblingAccountID take an account identifier apart the
 * same way to find its section or build its mirrored twin.
 */
#include "store/ids.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/crypto.h"
#include "platform/log.h"
#include "platform/strings.h"
#include "store/accounts.h"
#include "store/sections.h"

namespace korvant::store {

namespace {

constexpr std::string_view kAccountPrefix = "acco__";

// 248 = 4 * 62: accepting only bytes below it maps them evenly onto the
// alphabet.
constexpr unsigned kAcceptedByteLimit = 248;

// Go's strings.SplitN(s, "_", 2).
std::pair<std::string_view, std::string_view> splitFirstUnderscore(std::string_view s,
                                                                   bool& two_parts) {
  // Only the first underscore splits, so later underscores stay in the second part; with no
  // underscore the whole text is the first part and the second is empty.
  auto pos = s.find('_');
  two_parts = pos != std::string_view::npos;
  if (!two_parts) return {s, {}};
  return {s.substr(0, pos), s.substr(pos + 1)};
}

// The shared rule of entry, event, event-log, note and attachment ids.
bool validatePrefixed(std::string_view text, std::string_view prefix) {
  // The prefix is dropped only when present. For "entry__3fZ09aKq1bXy" the remainder starts with
  // the separator, so the first part is empty and the second holds the 12-character suffix.
  if (text.substr(0, prefix.size()) == prefix) text.remove_prefix(prefix.size());
  bool two_parts = false;
  auto [first, second] = splitFirstUnderscore(text, two_parts);
  (void)first;
  return two_parts && second.size() == static_cast<std::size_t>(randomLen);
}

bool isShorthand(std::string_view code) { return shorthandToSection().Contains(std::string(code)); }

int base62Index(char c) {
  auto pos = kBase62Alphabet.find(c);
  return pos == std::string_view::npos ? -1 : static_cast<int>(pos);
}

// Divides the 256-bit big-endian number in place by 62 and returns the
// remainder.
unsigned divideBy62(Sha256Digest& n) {
  // Schoolbook long division from the most significant byte. The two-byte number 256 ([1, 0])
  // becomes [0, 4] with remainder 8, since 256 = 4 * 62 + 8.
  unsigned remainder = 0;
  for (auto& byte : n) {
    unsigned current = (remainder << 8) | byte;
    byte = static_cast<std::uint8_t>(current / 62);
    remainder = current % 62;
  }
  return remainder;
}

bool isZero(const Sha256Digest& n) {
  for (auto byte : n) {
    if (byte != 0) return false;
  }
  return true;
}

std::string withPrefix(std::string_view prefix) {
  std::string id(prefix);
  id += '_';
  id += randomBase62(randomLen);
  return id;
}

}  // namespace

bool isBase62(std::string_view text) {
  for (char c : text) {
    bool digit = c >= '0' && c <= '9';
    bool upper = c >= 'A' && c <= 'Z';
    bool lower = c >= 'a' && c <= 'z';
    if (!digit && !upper && !lower) return false;
  }
  return true;
}

namespace {

// Random bytes drawn from the system source a block at a time: one call per
// identifier made the rebuild spend a tenth of its time in the random source.
// The block belongs to one thread and one process (a forked child must not
// hand out the bytes its parent hands out too).
class RandomBlock {
public:
  // Call once per identifier, before its bytes.
  void ForgetIfForked() {
    // A process id that differs from the one that last filled the block marks the block spent, so
    // the next Next refills it. A fresh block has pid 0 and is already spent.
    if (pid_ != ::getpid()) pos_ = bytes_.size();
  }
  std::uint8_t Next() {
    if (pos_ == bytes_.size()) refill();
    return bytes_[pos_++];
  }

private:
  void refill() {
    Status status = RandomBytes(bytes_.data(), bytes_.size());
    if (!status.ok()) {
      LOG_ERROR("random source unavailable: {}", status.error().message());
      std::fprintf(stderr, "random source unavailable: %s\n", status.error().message().c_str());
      std::abort();
    }
    pos_ = 0;
    pid_ = ::getpid();
  }

  std::array<std::uint8_t, 4096> bytes_{};
  std::size_t pos_ = bytes_.size();
  pid_t pid_ = 0;
};

}  // namespace

std::string randomBase62(int n) {
  thread_local RandomBlock block;
  block.ForgetIfForked();
  std::string out;
  out.reserve(n > 0 ? static_cast<std::size_t>(n) : 0);
  // An n of zero or less gives an empty string. Skipped bytes make the loop draw more than n
  // bytes; byte 100 gives alphabet[100 % 62] = alphabet[38] = 'c'.
  while (static_cast<int>(out.size()) < n) {
    std::uint8_t byte = block.Next();
    if (byte < kAcceptedByteLimit) out += kBase62Alphabet[byte % 62];
  }
  return out;
}

std::string deterministicBase62(std::string_view seed, int length) {
  std::string out;
  Sha256Digest n = Sha256(seed);
  // The number reaches zero only once its digits are used up (a 256-bit digest holds about 43). It
  // is then replaced by the hash of the seed, a colon and the current index.
  for (int i = 0; i < length; ++i) {
    out += kBase62Alphabet[divideBy62(n)];
    if (isZero(n)) n = Sha256(std::string(seed) + ":" + std::to_string(i));
  }
  return out;
}

char siblingChar(char c) {
  // '0' (index 0) becomes 'z' (61) and 'A' (10) becomes 'p' (51). Since 61 - (61 - i) = i,
  // applying it twice gives the character back.
  int index = base62Index(c);
  if (index < 0) return 0;
  return kBase62Alphabet[61 - index];
}

EntryID CreateEntryID() { return EntryID(withPrefix("entry_")); }
EventID CreateEventID() { return EventID(withPrefix("event_")); }
EventLogID CreateEventLogID() { return EventLogID(withPrefix("event_log_")); }
NoteID CreateNoteID() { return NoteID(withPrefix("note_")); }
AttachmentID CreateAttachmentID() { return AttachmentID(withPrefix("attach_")); }
AlertID CreateAlertID() { return AlertID(withPrefix("alert_")); }

Result<AccountID> CreateAccountID(const SectionName& section,
                                  const std::vector<std::string>& seeds) {
  auto shorthand = ShorthandForSection(section);
  if (!shorthand.ok()) return Error("failed to convert section: " + shorthand.error().message());
  // An empty seeds list or an empty first seed gives a random suffix; seeds after the first are
  // not read.
  std::string suffix = !seeds.empty() && !seeds.front().empty()
                           ? deterministicBase62(seeds.front(), randomLen)
                           : randomBase62(randomLen);
  return AccountID("acco_" + std::string("_") + *shorthand + "_" + suffix);
}

template <>
bool EntryID::Validate() const {
  return validatePrefixed(value, "entry_");
}
template <>
bool EventID::Validate() const {
  return validatePrefixed(value, "event_");
}
template <>
bool EventLogID::Validate() const {
  return validatePrefixed(value, "event_log_");
}
template <>
bool NoteID::Validate() const {
  return validatePrefixed(value, "note_");
}
template <>
bool AttachmentID::Validate() const {
  return validatePrefixed(value, "attach_");
}

template <>
bool AccountID::Validate() const {
  std::string_view text = value;
  if (text.substr(0, kAccountPrefix.size()) != kAccountPrefix) return false;
  std::string_view rest = text.substr(kAccountPrefix.size());
  bool two_parts = false;
  auto [first, second] = splitFirstUnderscore(rest, two_parts);
  // With no further underscore, the remainder must itself be the 12-character suffix. With one,
  // the first part must be a known shorthand, so an unknown or empty shorthand fails.
  if (!two_parts) return rest.size() == static_cast<std::size_t>(randomLen) && isBase62(rest);
  if (!isShorthand(first)) return false;
  return second.size() == static_cast<std::size_t>(randomLen) && isBase62(second);
}

template <>
bool Currency::Validate() const {
  return value == "DKK" || value == "EUR" || value == "USD";
}

template <>
bool Class::Validate() const {
  return value == "B" || value == "C_Medium" || value == "C_Large" || value == "D";
}

Result<SectionName> AccountIDSection(Db& db, const AccountID& id) {
  std::string_view text = id.str();
  if (text.substr(0, kAccountPrefix.size()) != kAccountPrefix) {
    return Error("invalid account id " + id.str() + ": missing prefix");
  }
  bool two_parts = false;
  auto [first, second] = splitFirstUnderscore(text.substr(kAccountPrefix.size()), two_parts);
  (void)second;
  // Only a known shorthand answers without the database. An identifier without one, or with an
  // unknown first part, is looked up in the account register, and a lookup failure is wrapped.
  if (two_parts) {
    if (const SectionName* section = shorthandToSection().Find(std::string(first))) return *section;
  }
  auto account = RetrieveAccountByID(db, id);
  if (!account.ok()) {
    return Error::Wrap("failed to resolve section for account " + id.str(), account.error());
  }
  return account->Section;
}

Result<AccountID> SiblingAccountID(const AccountID& id) {
  std::string_view text = id.str();
  if (text.substr(0, kAccountPrefix.size()) != kAccountPrefix) {
    return Error("invalid account id " + id.str() + ": missing prefix");
  }
  std::string_view rest = text.substr(kAccountPrefix.size());
  bool two_parts = false;
  auto [first, second] = splitFirstUnderscore(rest, two_parts);
  std::string_view shorthand;
  std::string_view to_mirror = rest;
  // The shorthand is kept only when it is known and followed by a non-empty suffix. Otherwise the
  // whole remainder is mirrored, and an underscore in it fails below as a non-base-62 character.
  if (two_parts && isShorthand(first) && !second.empty()) {
    shorthand = first;
    to_mirror = second;
  }
  std::string mirrored;
  mirrored.reserve(to_mirror.size());
  for (char c : to_mirror) {
    char m = siblingChar(c);
    if (m == 0) {
      return Error("invalid account id " + id.str() + ": non-base62 character " +
                   GoQuoteByte(static_cast<std::uint8_t>(c)) + " in suffix");
    }
    mirrored += m;
  }
  std::string result(kAccountPrefix);
  if (!shorthand.empty()) {
    result += shorthand;
    result += '_';
  }
  result += mirrored;
  return AccountID(result);
}

}  // namespace korvant::store
