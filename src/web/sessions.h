// The in-memory session table. One operator, one password; a session lives
// 10 hours from login and is never renewed. A restart forgets every session.
#pragma once

#include <chrono>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "platform/clock.h"
#include "platform/error.h"

namespace korvant::web {

struct Session {
  SysTime ExpiresAt;
};

// 32 random bytes, URL-safe base64 with padding: 44 characters ending in "=".
Result<std::string> generateSessionToken(std::size_t n);

class SessionTable {
 public:
  explicit SessionTable(Clock clock = SystemClock()) : clock_(std::move(clock)) {}

  // Makes and stores a new session; returns its token and expiry.
  Result<std::pair<std::string, Session>> Create(std::chrono::nanoseconds ttl);
  void store(const std::string& token, Session session);

  // True when token names a session that has not expired (valid at the very
  // instant of its expiry). An expired entry is removed.
  bool Check(const std::string& token);

  SysTime Now() const { return clock_(); }

 private:
  Clock clock_;
  std::shared_mutex mu_;
  std::unordered_map<std::string, Session> sessions_;
};

}  // namespace korvant::web
