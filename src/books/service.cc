#include "books/service.h"

namespace korvant::books {

Result<std::unique_ptr<ServiceHandler>> InitServiceHanler(store::Db& db, Clock clock) {
  auto s = std::make_unique<ServiceHandler>(db, std::move(clock));
  return s;
}

}  // namespace korvant::books
