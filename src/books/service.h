// The one service object of the process, built once at start-up and shared by
// every request handler.
//
// Invariants:
//   1. mu guards Config, configured and the Book reference; nothing else.
//      No lock is held across database work or rendering.
//   2. YearRange, attachmentsDir and alerts are written only during start-up,
//      before the server accepts requests, and read without a lock after.
//   3. A Book map is never modified after it has been swapped in, so a reader
//      may keep its reference after releasing mu.
//   4. configured moves from false to true at most once and never back.
//
// The configuration file data/config.json is one JSON object:
//   | key       | JSON type | content                                          |
//   |-----------|-----------|--------------------------------------------------|
//   | Name      | string    | company name (report title and page header)      |
//   | Address   | string    | street address                                   |
//   | City      | string    | postcode and city                                |
//   | Currency  | string    | "DKK", "EUR" or "USD" (not checked on reading)   |
//   | Class     | string    | accounting class (not checked on reading)        |
//   | Inception | string    | founding date, RFC 3339 with zone                |
//   | CVR       | number    | company registration number, an integer          |
// Written with the keys in this order, two-space indent, no trailing newline.
// Read with keys matched regardless of letter case; unknown keys are ignored
// and a missing key (or null) leaves the field at its zero value.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "books/alerts.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/timefmt.h"
#include "store/db.h"
#include "store/ids.h"

namespace korvant::books {

// One year's annual figures (annual_figures.h).
struct BookData;

inline constexpr std::string_view kConfigPath = "data/config.json";
inline constexpr std::string_view kAttachmentsDir = "data/attachment/";

struct CompanyConfig {
  std::string Name;
  std::string Address;
  std::string City;
  store::Currency Currency;
  store::Class Class;
  ZonedTime Inception;
  std::int64_t CVR = 0;
};

struct ServiceHandler {
  ServiceHandler(store::Db& db_, Clock clock_) : db(db_), clock(std::move(clock_)) {}

  std::vector<int> YearRange;
  mutable std::mutex mu;
  std::string attachmentsDir;
  std::vector<Alert> alerts;
  bool configured = false;
  CompanyConfig Config;
  // Annual figures per year; null until the first BuildBook, which counts as
  // an empty map.
  std::shared_ptr<const std::map<int, BookData>> Book;

  store::Db& db;
  Clock clock;

  bool Configured() const {
    std::lock_guard<std::mutex> lock(mu);
    return configured;
  }
  CompanyConfig ConfigCopy() const {
    std::lock_guard<std::mutex> lock(mu);
    return Config;
  }
  // Replaces the configuration and marks the company configured, together.
  void SetConfig(CompanyConfig config) {
    std::lock_guard<std::mutex> lock(mu);
    Config = std::move(config);
    configured = true;
  }
  std::shared_ptr<const std::map<int, BookData>> BookRef() const {
    std::lock_guard<std::mutex> lock(mu);
    return Book;
  }
  void SetBook(std::shared_ptr<const std::map<int, BookData>> book) {
    std::lock_guard<std::mutex> lock(mu);
    Book = std::move(book);
  }

  // Appends one alert per event without an attachment, in event-date order.
  // Start-up only.
  Status AlertCheckting();
};

// Reads the configuration file. A missing file is not an error: found is
// false and the record empty.
struct LoadedConfig {
  CompanyConfig config;
  bool found = false;
};
Result<LoadedConfig> loadConfig(const std::string& path);

// Decodes the configuration object (case-insensitive keys).
Result<CompanyConfig> decodeCompanyConfig(const std::string& text);

// "id-" and 16 lower-case hex digits from the cryptographic random source.
std::string randomID();

// Builds the service object: configuration, year range, projection rebuild,
// alert check, chain check, year-end sums and note states, in that order.
Result<std::unique_ptr<ServiceHandler>> InitServiceHanler(store::Db& db, Clock clock);

}  // namespace korvant::books
