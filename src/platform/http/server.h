// The HTTP server: cpp-httplib behind our own Request/Response types.
//
// Invariants:
//   1. Request bodies are held in memory, so a body over the limit is refused
//      (413), and bodies the length limit cannot see — chunked (411) and
//      compressed (415) — are refused before they are read.
//   2. An exception that escapes a handler becomes one logged 500 here, and
//      its text never reaches the client.
//   3. Byte ranges are ignored (the library's own handling is faulty).
#pragma once

#include <memory>
#include <string>

#include "platform/error.h"
#include "platform/http/message.h"

namespace httplib {
class Server;
}

namespace korvant::http {

class Server {
 public:
  explicit Server(Handler root);
  ~Server();

  // Binds host:port (empty host: every interface). The port text is not
  // otherwise validated; a bad one fails here with a "listen tcp" error.
  Status Bind(const std::string& host, const std::string& port);
  // Serves until Stop() or a failure.
  Status Serve();
  void Stop();
  int port() const { return port_; }

 private:
  std::unique_ptr<httplib::Server> svr_;
  Handler root_;
  int port_ = 0;
  std::string address_;
};

// Percent-decoding of a query component ("+" is a blank).
std::string QueryUnescape(std::string_view s);
// Parses "a=1&b=2" into params.
void ParseQuery(std::string_view query, Params& out);

}  // namespace korvant::http
