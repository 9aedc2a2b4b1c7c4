// Runs the real korvant binary in a temporary working directory on a free
// loopback port, for HTTP-level tests.
#pragma once

#include <httplib.h>
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace korvant::testing {

// Password "correct horse" at bcrypt cost 4 (fast for tests).
inline constexpr const char* kTestPassword = "correct horse";
inline constexpr const char* kTestPasswordHash =
    "$2b$04$lKSFSnnGwmoN4vZM3IMe3OOGHImYfFrWRORsTiDuN.Gg0X3TAQpz2";

// An env value that removes the variable instead of setting it.
inline constexpr const char* kUnset = "\x01unset";

struct ProcessResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs the binary to completion in dir (for start-up failures).
ProcessResult RunKorvant(const std::filesystem::path& dir, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env = {});

int FreePort();

class ServerProcess {
 public:
  // Starts korvant in dir with PASSWORD_HASH set to the test hash (unless env
  // overrides it) and waits until it accepts connections.
  explicit ServerProcess(const std::filesystem::path& dir,
                         std::map<std::string, std::string> env = {},
                         std::vector<std::string> extra_args = {});
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  int port() const { return port_; }
  const std::filesystem::path& dir() const { return dir_; }
  // Everything printed on stdout so far.
  std::string Stdout();
  // SIGTERM (or SIGKILL) and wait.
  void Stop(bool kill = false);

  std::unique_ptr<httplib::Client> Client() const;
  // Logs in and returns the "session_token=..." cookie pair.
  std::string Login(const std::string& password = kTestPassword) const;

 private:
  std::filesystem::path dir_;
  int port_ = 0;
  pid_t pid_ = -1;
  std::filesystem::path stdout_path_;
};

// A started server in its own temporary directory, logged in.
struct LoggedInServer {
  LoggedInServer();
  TempDir dir;
  std::unique_ptr<ServerProcess> server;
  std::string cookie;
  httplib::Headers Headers(bool htmx = false) const;
  httplib::Result Get(const std::string& path, bool htmx = false) const;
  httplib::Result PostForm(const std::string& path, const httplib::Params& params) const;
  httplib::Result PostMultipart(const std::string& path,
                                const httplib::MultipartFormDataItems& items) const;
};

}  // namespace korvant::testing
