/*
 * Creates and checks login sessions held in memory. Create draws a random token, stamps its expiry
 * from the injected clock and stores it; Check reads under a shared lock, and takes the exclusive
 * lock only to remove an expired entry.
 */
#include "web/sessions.h"

#include <mutex>
#include <vector>

#include "platform/crypto.h"

namespace korvant::web {

// Any failure of RandomBytes is returned unchanged, and no token is made.
Result<std::string> generateSessionToken(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  if (auto st = RandomBytes(bytes.data(), n); !st.ok()) return st.error();
  return Base64UrlEncode(std::string_view(reinterpret_cast<const char*>(bytes.data()), n));
}

Result<std::pair<std::string, Session>> SessionTable::Create(std::chrono::nanoseconds ttl) {
  auto token = generateSessionToken(32);
  if (!token.ok()) {
    return Error::WithCause("failed to create session: " + token.error().message(), token.error());
  }
  Session s{clock_() + std::chrono::duration_cast<SysTime::duration>(ttl)};
  store(*token, s);
  return std::make_pair(*token, s);
}

void SessionTable::store(const std::string& token, Session session) {
  std::unique_lock lock(mu_);
  sessions_[token] = session;
}

bool SessionTable::Check(const std::string& token) {
  std::optional<Session> found;
  {
    std::shared_lock lock(mu_);
    auto it = sessions_.find(token);
    if (it != sessions_.end()) found = it->second;
  }
  if (!found) return false;
  // The session is still valid while now <= ExpiresAt; the shared lock was released above, so
  // erasing needs the exclusive lock.
  if (!(clock_() > found->ExpiresAt)) return true;
  std::unique_lock lock(mu_);
  sessions_.erase(token);
  return false;
}

}  // namespace korvant::web
