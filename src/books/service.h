// The one service object of the process, built once at start-up and shared by
// every request handler.
//
// Invariants:
//   1. mu guards Config, configured and the Book reference; nothing else.
//      No lock is held across database work or rendering.
//   2. YearRange, attachmentsDir and alerts are written only during start-up,
//      before the server accepts requests, and read without a lock after.
//   3. A Book map is never modified after it has been swapped in.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/error.h"
#include "store/db.h"

namespace korvant::books {

struct ServiceHandler {
  ServiceHandler(store::Db& db_, Clock clock_) : db(db_), clock(std::move(clock_)) {}

  std::vector<int> YearRange;
  mutable std::mutex mu;
  std::string attachmentsDir = "data/attachment/";
  bool configured = false;

  store::Db& db;
  Clock clock;

  bool Configured() const {
    std::lock_guard<std::mutex> lock(mu);
    return configured;
  }
};

// Builds the service object: configuration, year range, projection rebuild,
// alert check, year-end sums and note states, in that order.
Result<std::unique_ptr<ServiceHandler>> InitServiceHanler(store::Db& db, Clock clock);

}  // namespace korvant::books
