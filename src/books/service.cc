/*
 * Sets up the service: it reads the optional company configuration, makes random identifiers and
 * builds a ServiceHandler in a fixed order. The config text is decoded key by key,
 * case-insensitively, with error texts of the form "json: cannot unmarshal ... into field
 * CompanyConfig.X". InitServiceHanler derives YearRange from the first stored event and the
 * current clock. It then rebuilds events, checks alerts and the event-log hash chain, and reloads
 * year-end sums before the notes that read them. The first failing step returns its error and no
 * handler.
 */
#include "books/service.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <random>

#include "books/year_end.h"
#include "platform/crypto.h"
#include "platform/log.h"
#include "store/event_log.h"
#include "store/events.h"
#include "store/projection.h"

namespace korvant::books {
namespace {

using ReadJson = nlohmann::json;

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  // The unsigned char cast keeps tolower defined for bytes above 127.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// "permission denied": the system's reason in the lower-case form of the
// other file messages.
std::string systemReason(int err) {
  std::string reason = std::strerror(err);
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(reason[0]));
  return reason;
}

const char* jsonTypeName(const ReadJson& v) {
  switch (v.type()) {
    case ReadJson::value_t::object: return "object";
    case ReadJson::value_t::array: return "array";
    case ReadJson::value_t::string: return "string";
    case ReadJson::value_t::boolean: return "bool";
    // All three numeric kinds report as "number"; other kinds, such as null, fall to "value".
    case ReadJson::value_t::number_integer:
    case ReadJson::value_t::number_unsigned:
    case ReadJson::value_t::number_float: return "number";
    default: return "value";
  }
}

Error wrongType(const ReadJson& v, std::string_view field, std::string_view want) {
  std::string what = jsonTypeName(v);
  // Numbers carry their literal, e.g. {"name": 5} gives "json: cannot unmarshal number 5 into
  // field CompanyConfig.Name of type string".
  if (v.is_number()) what += " " + v.dump();
  return Error("json: cannot unmarshal " + what + " into field CompanyConfig." +
               std::string(field) + " of type " + std::string(want));
}

// nlohmann prefixes its messages with "[json.exception.parse_error.101] ";
// the reason after it is what the operator needs.
std::string parseReason(const std::exception& e) {
  std::string msg = e.what();
  if (!msg.empty() && msg[0] == '[') {
    auto close = msg.find("] ");
    if (close != std::string::npos) msg.erase(0, close + 2);
  }
  return msg;
}

Status decodeString(const ReadJson& v, std::string_view field, std::string& out) {
  // A null value leaves out unchanged, so the field keeps its default.
  if (v.is_null()) return Status::Ok();
  if (!v.is_string()) return wrongType(v, field, "string");
  out = v.get<std::string>();
  return Status::Ok();
}

}  // namespace

Result<CompanyConfig> decodeCompanyConfig(const std::string& text) {
  ReadJson doc;
  try {
    // Empty or malformed text throws here and comes back as the message without its bracketed
    // prefix.
    doc = ReadJson::parse(text);
  } catch (const std::exception& e) {
    return Error(parseReason(e));
  }
  // A document that is just null yields a default config; any other non-object, such as an array,
  // is an error naming its type.
  if (doc.is_null()) return CompanyConfig{};
  if (!doc.is_object()) {
    return Error(std::string("json: cannot unmarshal ") + jsonTypeName(doc) +
                 " into value of type CompanyConfig");
  }
  CompanyConfig c;
  // Keys are taken in document order, so of two keys that differ only in
  // case the later one wins.
  for (const auto& [key, v] : doc.items()) {
    const std::string k = lowerAscii(key);
    Status st;
    if (k == "name") {
      st = decodeString(v, "Name", c.Name);
    } else if (k == "address") {
      st = decodeString(v, "Address", c.Address);
    } else if (k == "city") {
      st = decodeString(v, "City", c.City);
    } else if (k == "currency") {
      st = decodeString(v, "Currency", c.Currency.value);
    } else if (k == "class") {
      st = decodeString(v, "Class", c.Class.value);
    } else if (k == "inception") {
      // A null inception keeps the default time. A string must pass ParseRFC3339, whose error is
      // returned unwrapped.
      if (v.is_null()) continue;
      if (!v.is_string()) return wrongType(v, "Inception", "time");
      auto t = ParseRFC3339(v.get<std::string>());
      if (!t.ok()) return t.error();
      c.Inception = *t;
    } else if (k == "cvr") {
      if (v.is_null()) continue;
      // Floats such as 1.0 are rejected because they are not integer-typed. An unsigned value
      // above INT64_MAX, e.g. 9223372036854775808, is rejected too rather than read as a negative
      // number.
      if (!v.is_number_integer()) return wrongType(v, "CVR", "int");
      if (v.is_number_unsigned() &&
          v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
        return wrongType(v, "CVR", "int");
      }
      c.CVR = v.get<std::int64_t>();
    }
    if (!st.ok()) return st.error();
  }
  return c;
}

Result<LoadedConfig> loadConfig(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    // A missing file is not an error and yields a default LoadedConfig; any other open failure is
    // reported with the lower-cased system reason.
    if (err == ENOENT) return LoadedConfig{};
    return Error("reading config file " + path + ": open " + path + ": " + systemReason(err));
  }
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      // An interrupted read is retried; errno is saved before close can change it.
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return Error("reading config file " + path + ": read " + path + ": " + systemReason(err));
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  auto decoded = decodeCompanyConfig(text);
  if (!decoded.ok()) return Error::Wrap("parsing config file " + path, decoded.error());
  // found is set only on this path, when a file was read and decoded.
  return LoadedConfig{std::move(decoded).value(), true};
}

std::string randomID() {
  std::uint8_t bytes[8];
  // Falls back to std::random_device when the system source fails, so an identifier is still
  // produced.
  if (!RandomBytes(bytes, sizeof bytes).ok()) {
    // Only a form identifier on one page: distinctness matters, secrecy not.
    std::random_device rd;
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rd());
  }
  return "id-" + HexEncode(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

namespace {

// A broken chain must not stop the books from opening (the operator has to
// be able to look), but it must not go unnoticed either: it is logged and
// shown as an alert.
Status checkChain(ServiceHandler& s) {
  // Fails only when verification itself cannot run; a broken chain returns Ok after logging and
  // queuing an alert that points at the failing event.
  auto verified = store::VerifyChain(s.db);
  if (!verified.ok()) return Error::Wrap("failed to verify event log", verified.error());
  if (verified->ok) return Status::Ok();
  // An empty failed record ID is logged as the chain tip.
  LOG_ERROR("event log hash chain broken at record {} (event {}) after {} good records: {}",
            verified->failed_id.value.empty() ? "(chain tip)" : verified->failed_id.value,
            verified->failed_event, verified->checked, verified->reason);
  Alert alert;
  alert.ID = store::CreateAlertID();
  alert.Message = std::string(kAlertChainBroken);
  alert.Event = verified->failed_event;
  s.alerts.push_back(std::move(alert));
  return Status::Ok();
}

}  // namespace

Result<std::unique_ptr<ServiceHandler>> InitServiceHanler(store::Db& db, Clock clock) {
  auto s = std::make_unique<ServiceHandler>(db, std::move(clock));

  auto loaded = loadConfig(std::string(kConfigPath));
  if (!loaded.ok()) return Error::Wrap("failed to load config", loaded.error());
  if (loaded->found) {
    s->Config = std::move(loaded->config);
    s->configured = true;
  }

  s->attachmentsDir = std::string(kAttachmentsDir);

  // Read before the rebuild below replaces the events table.
  const SysTime now = s->clock();
  // Defaults to the current local year when there are no events (IsNoRows); any other lookup error
  // aborts. A first event in 2021 and a clock in 2024 give YearRange 2021, 2022, 2023, 2024.
  int first_year = LocalTime(now).Year();
  auto first = store::RetrieveFirstEvent(db);
  if (first.ok()) {
    first_year = first->Year();
  } else if (!first.error().IsNoRows()) {
    return Error::WithCause("failed to retrieve first event: " + first.error().message(),
                            first.error());
  }
  const int last_year = LocalTime(now).Year();
  // A first event dated after the current year leaves YearRange empty.
  for (int y = first_year; y <= last_year; ++y) s->YearRange.push_back(y);

  // A failure in any of these returns before the ultimos and notes are loaded.
  if (auto st = store::ReloadALLEvent(db); !st.ok()) return st.error();
  if (auto st = s->AlertCheckting(); !st.ok()) return st.error();
  if (auto st = checkChain(*s); !st.ok()) return st.error();

  // Year-end sums first: ReloadNotes reads them (and needs YearRange).
  if (auto st = ReloadUltimos(*s); !st.ok()) return st.error();
  if (auto st = ReloadNotes(*s); !st.ok()) return st.error();

  return s;
}

}  // namespace korvant::books
