/*
 * Runs the korvant binary as a child process for tests. spawn forks, points the child's stdout and
 * stderr at files and its stdin at /dev/null, adjusts its environment and execs the binary.
 * RunKorvant waits for the child to exit and collects its output, while ServerProcess starts it on
 * a free loopback port, polls until it answers HTTP, and on Stop signals it and checks that it
 * died by that signal. Both scan the child's stderr for sanitizer reports, and LoggedInServer
 * bundles a temporary directory, a started server and a login cookie for authenticated requests.
 */
#include "support/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace korvant::testing {
namespace {

pid_t spawn(const std::filesystem::path& dir, const std::vector<std::string>& args,
            const std::map<std::string, std::string>& env, const std::filesystem::path& out,
            const std::filesystem::path& err) {
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Exit status 127 marks a child that could not change directory or could not exec the binary.
    if (chdir(dir.c_str()) != 0) _exit(127);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int n = open("/dev/null", O_RDONLY);
    dup2(o, 1);
    dup2(e, 2);
    dup2(n, 0);
    // A PASSWORD_HASH inherited from the test runner is always removed first, so only env decides
    // it.
    unsetenv("PASSWORD_HASH");
    for (const auto& [k, v] : env) {
      if (v == kUnset) {
        unsetenv(k.c_str());
      } else {
        setenv(k.c_str(), v.c_str(), 1);
      }
    }
    std::vector<char*> argv;
    std::string bin = KORVANT_BINARY;
    argv.push_back(bin.data());
    // execv needs mutable char pointers, so the binary path and the arguments are copied into
    // local strings that live until the exec.
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(bin.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

// In a sanitized build the child is sanitized too; its reports go to its
// stderr and must fail the test even when every reply looked right.
bool HasSanitizerReport(std::string_view err) {
  for (std::string_view marker : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                                  "SUMMARY: UndefinedBehaviorSanitizer", ": runtime error: "}) {
    if (err.find(marker) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

int FreePort() {
  // Binding port 0 lets the kernel choose a free loopback port, which getsockname reads back. The
  // socket is closed before returning, so another process can take the port before the child binds
  // it; the ServerProcess retries cover that case.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  close(fd);
  return port;
}

ProcessResult RunKorvant(const std::filesystem::path& dir, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env) {
  TempDir io;
  auto out = io.path() / "out";
  auto err = io.path() / "err";
  pid_t pid = spawn(dir, args, env, out, err);
  int status = 0;
  waitpid(pid, &status, 0);
  ProcessResult r;
  // Death by a signal maps to 128 plus the signal number, as shells do: SIGKILL, which is 9, gives
  // 137.
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = ReadFile(out);
  r.err = ReadFile(err);
  // The failure is non-fatal, so the caller still gets the result.
  if (HasSanitizerReport(r.err)) ADD_FAILURE() << "sanitizer report from korvant:\n" << r.err;
  return r;
}

ServerProcess::ServerProcess(const std::filesystem::path& dir,
                             std::map<std::string, std::string> env,
                             std::vector<std::string> extra_args)
    : dir_(dir) {
  // The test hash is only a default; a caller can set another hash or pass kUnset to start without
  // one.
  if (!env.count("PASSWORD_HASH")) env["PASSWORD_HASH"] = kTestPasswordHash;
  // Up to three attempts, each with a new port. An attempt ends when the child exits, which leads
  // to another try, or when it answers, which returns.
  for (int attempt = 0; attempt < 3; ++attempt) {
    port_ = FreePort();
    std::vector<std::string> args = {"-host", "127.0.0.1", "-port", std::to_string(port_)};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    stdout_path_ = dir_ / ".test-stdout";
    pid_ = spawn(dir_, args, env, stdout_path_, dir_ / ".test-stderr");
    // Each attempt waits at most 60 seconds, probing every 20 ms with a 200 ms connection timeout.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      // With WNOHANG, waitpid returns the pid only once the child has exited, and that call also
      // reaps it.
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;  // exited: port taken, or a start-up failure; maybe retry
      }
      httplib::Client c("127.0.0.1", port_);
      c.set_connection_timeout(0, 200000);
      // Any response to OPTIONS / counts as started; its status is not looked at.
      if (auto r = c.Options("/")) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A child still running at the deadline ends the retries, and the throw below then reports the
    // output files of the last attempt.
    if (pid_ > 0) break;
  }
  throw std::runtime_error("korvant did not start; stdout: " + ReadFile(stdout_path_) +
                           " stderr: " + ReadFile(dir_ / ".test-stderr"));
}

ServerProcess::~ServerProcess() { Stop(); }

void ServerProcess::Stop(bool kill) {
  if (pid_ <= 0) return;
  const int sig = kill ? SIGKILL : SIGTERM;
  ::kill(pid_, sig);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  // Anything but our own signal means the server died by itself (a crash, an
  // abort, a sanitizer report) while the test was driving it.
  const std::string err = ReadFile(dir_ / ".test-stderr");
  // The server must die by exactly the signal sent. Exiting with a code, even 0 after handling
  // SIGTERM, is reported as a failure.
  if (!WIFSIGNALED(status) || WTERMSIG(status) != sig) {
    ADD_FAILURE() << "korvant ended by itself (status " << status << "); stderr:\n" << err;
  } else if (HasSanitizerReport(err)) {
    ADD_FAILURE() << "sanitizer report from korvant:\n" << err;
  }
}

// Reads the file again on each call, so output written since the last call is included.
std::string ServerProcess::Stdout() { return ReadFile(stdout_path_); }

std::unique_ptr<httplib::Client> ServerProcess::Client() const {
  auto c = std::make_unique<httplib::Client>("127.0.0.1", port_);
  // Each call makes a new client with a 120 second read timeout.
  c->set_read_timeout(120, 0);
  return c;
}

std::string ServerProcess::Login(const std::string& password) const {
  auto c = Client();
  auto r = c->Post("/login", httplib::Params{{"password", password}});
  // Only a 303 redirect counts as a successful login.
  if (!r || r->status != 303) throw std::runtime_error("login failed");
  std::string set = r->get_header_value("Set-Cookie");
  // Keeps the name=value pair before the first semicolon: session_token=abc; Path=/ gives
  // session_token=abc.
  return set.substr(0, set.find(';'));
}

// Members are initialised in declaration order, dir then server then cookie, so the server starts
// inside the new directory and Login runs against the started server.
LoggedInServer::LoggedInServer()
    : server(std::make_unique<ServerProcess>(dir.path())), cookie(server->Login()) {}

httplib::Headers LoggedInServer::Headers(bool htmx) const {
  httplib::Headers h{{"Cookie", cookie}};
  // HX-Request: true marks the request as coming from htmx.
  if (htmx) h.emplace("HX-Request", "true");
  return h;
}

httplib::Result LoggedInServer::Get(const std::string& path, bool htmx) const {
  return server->Client()->Get(path, Headers(htmx));
}

httplib::Result LoggedInServer::PostForm(const std::string& path,
                                         const httplib::Params& params) const {
  return server->Client()->Post(path, Headers(), params);
}

httplib::Result LoggedInServer::PostMultipart(const std::string& path,
                                              const httplib::MultipartFormDataItems& items) const {
  return server->Client()->Post(path, Headers(), items);
}

}  // namespace korvant::testing
