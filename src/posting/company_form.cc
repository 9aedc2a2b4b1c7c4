/*
 * Serves the company information form: a GET renders the template, and a POST checks the fields,
 * encodes them as JSON and replaces the configuration file. The POST path runs its checks in a
 * fixed order and answers the first failure with a 400. Only after all checks pass is the parent
 * directory created and the file written through a temporary file that is renamed over it. The
 * file write and the swap of the service's held configuration share service.mu, and the held
 * record changes only after the write has succeeded.
 */
#include "posting/company_form.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/json_writer.h"
#include "platform/log.h"
#include "platform/strings.h"
#include "posting/form_support.h"

namespace korvant::posting {
namespace {

constexpr const char* kInfomationTemplate = "templates/forms/infomation.html";

// A decimal integer with an optional sign, nothing else; nothing when it is
// not one or does not fit.
std::optional<std::int64_t> parseInteger(std::string_view text) {
  // One leading sign is taken off. The magnitude is parsed unsigned so that the most negative
  // value still fits, since its magnitude is one more than INT64_MAX.
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // A bare sign, or a second sign as in "+-5", is refused.
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  // Trailing text such as "12a", or a value too large for 64 bits, fails here.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(INT64_MAX);
  // A negative number may reach INT64_MAX + 1, so "-9223372036854775808" passes while
  // "9223372036854775808" is refused.
  if (magnitude > kMax + (negative ? 1 : 0)) return std::nullopt;
  // The negation is done in unsigned arithmetic, so a magnitude of 2^63 becomes the bit pattern of
  // INT64_MIN instead of overflowing a signed value.
  if (negative) return static_cast<std::int64_t>(0 - magnitude);
  return static_cast<std::int64_t>(magnitude);
}

// Builds the error text from the operation, the path and the C library's description of err.
Error systemError(std::string_view op, const std::string& path, int err) {
  return Error(std::string(op) + " " + path + ": " + std::strerror(err));
}

// Creates dir (one level, as data/ is) with 0755 unless a directory is
// already there.
Status makeDirectory(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0755) == 0) return Status::Ok();
  // errno is saved first because the stat call below may overwrite it.
  const int err = errno;
  struct stat st {};
  if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Status::Ok();
  // When something that is not a directory already sits at dir, the error is reported as ENOTDIR
  // rather than EEXIST.
  return systemError("mkdir", dir, err == EEXIST ? ENOTDIR : err);
}

// Writes bytes to path through a temporary file in the same directory that
// is flushed to disk and renamed over path, so readers see the old or the
// new file whole.
Status writeFileAtomically(const std::string& path, const std::string& bytes) {
  std::string tmp = path + ".tmp-XXXXXX";
  // mkstemp replaces the XXXXXX in place and opens the new file exclusively, so tmp must be a
  // writable buffer; afterwards it holds the real temporary path.
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return systemError("open", tmp, errno);
  // Captures errno before close and unlink can change it, then removes the temporary file so that
  // a failed step leaves nothing behind.
  auto fail = [&](std::string_view op) {
    Error e = systemError(op, tmp, errno);
    ::close(fd);
    ::unlink(tmp.c_str());
    return e;
  };
  // mkstemp creates the file readable only by its owner, so its mode is widened to 0644 before it
  // replaces path.
  if (::fchmod(fd, 0644) != 0) return fail("chmod");
  std::size_t written = 0;
  // write may return fewer bytes than asked, so the loop continues from the current offset and
  // retries a call interrupted by EINTR.
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write");
    }
    written += static_cast<std::size_t>(n);
  }
  // The data reaches the disk before the rename, so after a crash path never names a file whose
  // contents were not written.
  if (::fsync(fd) != 0) return fail("sync");
  // This path does not use fail, because the descriptor is already released after close and only
  // the unlink is left to do.
  if (::close(fd) != 0) {
    Error e = systemError("close", tmp, errno);
    ::unlink(tmp.c_str());
    return e;
  }
  // A rename within the same directory swaps the name in one step; if it fails, the old file at
  // path stays untouched.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    Error e = systemError("rename", tmp, errno);
    ::unlink(tmp.c_str());
    return e;
  }
  return Status::Ok();
}

// The checks run in this order: form parse, date, name, address, city, currency, class, then CVR.
// Each failure answers 400 and nothing is written.
void postConfiguration(books::ServiceHandler& service, http::Request& req, http::Response& res) {
  LOG_INFO("InfomationForm: POST request, saving configuration");
  if (!formParsable(req)) {
    LOG_INFO("InfomationForm: failed to parse form: {}", "invalid URL escape");
    res.Error(400, "Failed to parse form values");
    return;
  }
  const std::string name = req.FormValue("name");
  const std::string address = req.FormValue("address");
  const std::string city = req.FormValue("city");
  const std::string currency = req.FormValue("currency");
  const std::string klass = req.FormValue("class");
  const std::string date = req.FormValue("date");
  const std::string cvr = req.FormValue("cvr");
  LOG_INFO(
      "InfomationForm: received values name={} address={} city={} currency={} class={} date={}",
      GoQuote(name), GoQuote(address), GoQuote(city), GoQuote(currency), GoQuote(klass),
      GoQuote(date));

  auto inception = parseFormDate(date);
  if (!inception.ok()) {
    LOG_INFO("InfomationForm: failed to parse date {}: {}", GoQuote(date),
             inception.error().message());
    res.Error(400, "Failed to parse date form value");
    return;
  }
  if (name.empty()) {
    LOG_INFO("InfomationForm: validation failed: name is empty");
    res.Error(400, "No name value is set");
    return;
  }
  if (address.empty()) {
    LOG_INFO("InfomationForm: validation failed: address is empty");
    res.Error(400, "No address value is set");
    return;
  }
  if (city.empty()) {
    LOG_INFO("InfomationForm: validation failed: city is empty");
    res.Error(400, "No city value is set");
    return;
  }
  if (!store::Currency(currency).Validate()) {
    LOG_INFO("InfomationForm: validation failed: invalid currency {}", GoQuote(currency));
    res.Error(400, "invalid currency");
    return;
  }
  if (!store::Class(klass).Validate()) {
    LOG_INFO("InfomationForm: validation failed: invalid class {}", GoQuote(klass));
    res.Error(400, "invalid class");
    return;
  }
  auto cvr_number = parseInteger(cvr);
  // An absent, non-numeric or zero CVR is refused, while a negative value passes this check.
  if (!cvr_number || *cvr_number == 0) {
    LOG_INFO("InfomationForm: validation failed: invalid cvr number {}", GoQuote(cvr));
    res.Error(400, "invalid value");
    return;
  }

  books::CompanyConfig config{name,      address, city, store::Currency(currency),
                              store::Class(klass), *inception, *cvr_number};
  const std::string text = encodeCompanyConfig(config);

  const std::string path(books::kConfigPath);
  // The directory is created outside the lock. A failure here answers 500 before any file or held
  // state changes.
  if (Status st = makeDirectory(std::filesystem::path(path).parent_path().string()); !st.ok()) {
    LOG_ERROR("InfomationForm: failed to create config directory: {}", st.error().message());
    res.Error(500, "Failed to prepare config directory");
    return;
  }
  {
    // Holding service.mu across both the write and the assignment keeps concurrent saves from
    // leaving the file and service.Config describing different companies.
    std::lock_guard<std::mutex> lock(service.mu);
    if (Status st = writeFileAtomically(path, text); !st.ok()) {
      LOG_ERROR("InfomationForm: failed to write config file: {}", st.error().message());
      res.Error(500, "Failed to write config file");
      return;
    }
    LOG_INFO("InfomationForm: config written to data/config.json for company {}", GoQuote(name));
    // This is reached only after a successful write, so a failed write leaves the held
    // configuration and the configured flag as they were.
    service.Config = std::move(config);
    service.configured = true;
  }
  LOG_INFO("InfomationForm: ServiceHandler state updated (company set, configured=true)");
  res.SetHeader("Content-Type", "text/html");
  res.status = 200;
  res.body = "<div class=\"success\">Configuration saved.</div>";
}

}  // namespace

std::string encodeCompanyConfig(const books::CompanyConfig& config) {
  Json doc = Json::object();
  doc["Name"] = config.Name;
  doc["Address"] = config.Address;
  doc["City"] = config.City;
  doc["Currency"] = config.Currency.str();
  doc["Class"] = config.Class.str();
  // Inception is stored as RFC 3339 text with nanoseconds, and CVR goes in as a JSON number.
  doc["Inception"] = FormatRFC3339Nano(config.Inception);
  doc["CVR"] = config.CVR;
  return WriteJson(doc, 2);
}

http::Handler InfomationForm(books::ServiceHandler& service) {
  return [&service](http::Request& req, http::Response& res) {
    if (req.method == "GET") {
      LOG_INFO("InfomationForm: GET request, rendering form");
      serveForm("InfomationForm", kInfomationTemplate, res);
      return;
    }
    if (req.method == "POST") {
      postConfiguration(service, req, res);
      return;
    }
    // Any method other than GET and POST gets a 405.
    LOG_INFO("InfomationForm: method not allowed: {}", req.method);
    res.Error(405, "method not allowed");
  };
}

}  // namespace korvant::posting
