/*
 * Runs the helper script found by TypstHelperPath under node, sends it one JSON request (template
 * source and inputs) on stdin, and returns what it writes to stdout. One poll loop interleaves
 * writing the request with draining stdout and stderr, so neither side stalls on a full pipe. It
 * also enforces the deadline and the cancel flag. Fd, Child and SigpipeBlock are scope guards, and
 * on any return they unwind in reverse order: the helper's process group is killed and reaped, the
 * SIGPIPE mask is restored, then the remaining pipe ends are closed.
 */
#include "platform/typst.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/json_writer.h"

namespace korvant {
namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

// How often a running render looks at the cancel flag.
constexpr std::chrono::milliseconds kCancelPollInterval{50};

// Owns one descriptor, -1 meaning none. It cannot be copied, so each descriptor is closed exactly
// once. Reset closes the old descriptor before taking the new one.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Close(); }
  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  void Reset(int fd) {
    Close();
    fd_ = fd;
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

Status makePipe(Pipe& p) {
  int fds[2];
  // O_CLOEXEC keeps these ends out of any program a fork later executes; a stray write end
  // elsewhere would keep the reader from ever seeing EOF. The copies dup2 makes onto 0..2 in the
  // child do not carry the flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) return Error(std::string("pipe: ") + std::strerror(errno));
  p.read.Reset(fds[0]);
  p.write.Reset(fds[1]);
  return Status::Ok();
}

// Non-blocking ends let a read or write after poll return at once, with a partial write resumed
// later from written.
void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// PATH entries are tried in order, skipping empty ones ("/a::/b" checks /a/node, then /b/node).
// After that come two fixed paths. An empty result means none is executable.
std::string findNode() {
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest(path);
    while (!rest.empty()) {
      auto colon = rest.find(':');
      std::string_view dir = rest.substr(0, colon);
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
      if (dir.empty()) continue;
      std::string candidate = std::string(dir) + "/node";
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
  }
  for (const char* candidate : {"/usr/local/bin/node", "/usr/bin/node"}) {
    if (::access(candidate, X_OK) == 0) return candidate;
  }
  return {};
}

// Blocks SIGPIPE for the calling thread while it writes to the helper: a
// helper that exits before reading its request must fail the render, not the
// server. The signal a failed write raises is thread-directed, so it is
// consumed here before the old mask comes back.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeBlock() {
    const timespec zero{0, 0};
    // A zero timeout takes each pending SIGPIPE without waiting, so none is delivered once the old
    // mask is back.
    while (sigtimedwait(&pipe_, nullptr, &zero) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  sigset_t pipe_;
  sigset_t old_;
};

// Kills the helper's process group and reaps the helper unless it was
// reaped already, on every way out of a render.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { Kill(); }

  // The negative pid targets the whole group. waitpid is retried on EINTR so the helper cannot
  // stay a zombie. Once reaped_ is set, later calls do nothing, so no signal reaches a pid the
  // system may have reused.
  void Kill() {
    if (reaped_) return;
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);  // in case setpgid had not taken effect yet
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
  // The exit status once the helper has ended.
  bool TryReap(int& status) {
    // WNOHANG returns 0 while the helper still runs, so this never waits.
    pid_t got = ::waitpid(pid_, &status, WNOHANG);
    if (got == pid_) {
      reaped_ = true;
      // Anything the helper left behind in its group goes with it.
      ::kill(-pid_, SIGKILL);
    }
    return reaped_;
  }

 private:
  pid_t pid_;
  bool reaped_ = false;
};

// Strips only trailing newlines, carriage returns and spaces.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

}  // namespace

// Directories at and above the executable come first, up to four levels, stopping at the root:
// /x/build/korvant checks /x/build/tools/typst/render.mjs, then /x/tools/typst/render.mjs. The
// environment variable is consulted only when none of these exists.
Result<std::string> TypstHelperPath() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    // build*/korvant -> ../tools; build*/tests/x_tests -> ../../tools.
    fs::path dir = exe.parent_path();
    for (int up = 0; up < 4 && !dir.empty(); ++up) {
      fs::path candidate = dir / "tools" / "typst" / "render.mjs";
      if (fs::is_regular_file(candidate, ec)) return candidate.string();
      if (dir == dir.parent_path()) break;
      dir = dir.parent_path();
    }
  }
  if (const char* env = std::getenv("KORVANT_TYPST_HELPER"); env != nullptr && *env != '\0') {
    if (fs::is_regular_file(env, ec)) return std::string(env);
    return Error(std::string("typst helper ") + env + " (KORVANT_TYPST_HELPER) does not exist");
  }
  return Error("typst helper tools/typst/render.mjs not found next to the executable "
               "(set KORVANT_TYPST_HELPER)");
}

Result<std::string> RenderTypst(const TypstRender& render) {
  // A helper path set on the request skips the search.
  auto helper = render.helper.empty() ? TypstHelperPath() : Result<std::string>(render.helper);
  if (!helper.ok()) return helper.error();
  const std::string node = findNode();
  if (node.empty()) return Error("node not found on PATH");
  const std::string helper_dir = fs::path(*helper).parent_path().string();

  Json inputs = Json::object();
  for (const auto& [key, value] : render.inputs) inputs[key] = value;
  Json request = Json::object();
  request["template"] = std::string(render.template_source);
  request["inputs"] = std::move(inputs);
  const std::string payload = WriteJson(request);

  Pipe in, out, err;
  for (Pipe* p : {&in, &out, &err}) {
    Status st = makePipe(*p);
    if (!st.ok()) return st.error();
  }
  // Everything the child needs is prepared before fork: between fork and
  // exec only async-signal-safe calls are allowed in a threaded server.
  std::vector<char*> argv = {const_cast<char*>(node.c_str()),
                             const_cast<char*>(helper->c_str()), nullptr};
  // The child clears its signal mask, so the helper inherits neither the blocked SIGPIPE nor
  // signals this thread blocks.
  sigset_t no_signals;
  sigemptyset(&no_signals);

  // Blocked before fork so the parent is covered for every write; the child resets its mask
  // itself.
  SigpipeBlock sigpipe;
  const pid_t pid = ::fork();
  if (pid < 0) return Error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    ::setpgid(0, 0);
    ::sigprocmask(SIG_SETMASK, &no_signals, nullptr);
    // Status 126 marks a failed setup and 127 a failed exec. _exit skips the parent's exit
    // handlers and buffered output in the copied process.
    if (::dup2(in.read.get(), 0) < 0 || ::dup2(out.write.get(), 1) < 0 ||
        ::dup2(err.write.get(), 2) < 0 || ::chdir(helper_dir.c_str()) != 0) {
      ::_exit(126);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);  // also from here, so a kill before the child's own call finds the group
  Child child(pid);
  // The parent drops the child's ends: the reads below see EOF only when no write end remains
  // open, and the helper sees EOF on stdin once in.write closes.
  in.read.Close();
  out.write.Close();
  err.write.Close();
  for (Fd* fd : {&in.write, &out.read, &err.read}) setNonBlocking(fd->get());

  // One deadline covers writing, reading and waiting for exit. 30000 ms reads as "30s" and 1500 ms
  // as "1500ms".
  const auto deadline = SteadyClock::now() + render.timeout;
  const auto timeout_ms = render.timeout.count();
  const std::string timeout_text = timeout_ms % 1000 == 0 ? std::to_string(timeout_ms / 1000) + "s"
                                                          : std::to_string(timeout_ms) + "ms";
  std::string pdf, diagnostics;
  std::size_t written = 0;
  int status = 0;
  bool exited = false;
  char buf[64 * 1024];

  while (true) {
    // Checked each pass, so cancellation is noticed within about one poll interval.
    if (render.cancelled()) return Error("typst render cancelled");
    const auto now = SteadyClock::now();
    if (now >= deadline) {
      return Error("typst render timed out after " + timeout_text);
    }
    // With both outputs at EOF the helper is polled for its exit every 5 ms.
    if (!out.read.open() && !err.read.open()) {
      // Output is complete; wait for the exit status under the same deadline.
      if (child.TryReap(status)) {
        exited = true;
        break;
      }
      ::usleep(5000);
      continue;
    }

    pollfd fds[3];
    nfds_t n = 0;
    int in_i = -1, out_i = -1, err_i = -1;
    if (in.write.open()) {
      in_i = static_cast<int>(n);
      fds[n++] = {in.write.get(), POLLOUT, 0};
    }
    if (out.read.open()) {
      out_i = static_cast<int>(n);
      fds[n++] = {out.read.get(), POLLIN, 0};
    }
    if (err.read.open()) {
      err_i = static_cast<int>(n);
      fds[n++] = {err.read.get(), POLLIN, 0};
    }
    // duration_cast truncates, so a remainder under a millisecond would be 0, a non-waiting poll;
    // the +1 keeps every wait at least 1 ms.
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    if (wait > kCancelPollInterval) wait = kCancelPollInterval;
    int ready = ::poll(fds, n, static_cast<int>(wait.count()) + 1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Error(std::string("poll: ") + std::strerror(errno));
    }
    if (ready == 0) continue;

    // revents also reports errors and hangups. A write to a helper that stopped reading then fails
    // with EPIPE instead of a signal, and the input end is closed.
    if (in_i >= 0 && fds[in_i].revents != 0) {
      ssize_t w = ::write(in.write.get(), payload.data() + written, payload.size() - written);
      if (w > 0) {
        written += static_cast<std::size_t>(w);
        if (written == payload.size()) in.write.Close();
      } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
        in.write.Close();  // the helper stopped reading; its exit status tells why
      }
    }
    if (out_i >= 0 && fds[out_i].revents != 0) {
      ssize_t r = ::read(out.read.get(), buf, sizeof buf);
      if (r > 0) {
        pdf.append(buf, static_cast<std::size_t>(r));
        // The output cap ends the render; the guards kill the helper.
        if (pdf.size() > limits::kTypstOutputBytesMax) {
          return Error("typst helper output exceeds " +
                       std::to_string(limits::kTypstOutputBytesMax) + " bytes");
        }
      } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
        out.read.Close();
      }
    }
    if (err_i >= 0 && fds[err_i].revents != 0) {
      ssize_t r = ::read(err.read.get(), buf, sizeof buf);
      if (r > 0) {
        // Past the cap stderr is still read but dropped, so the helper never blocks on a full
        // stderr pipe.
        std::size_t room = limits::kTypstDiagnosticsBytesMax - diagnostics.size();
        diagnostics.append(buf, std::min(room, static_cast<std::size_t>(r)));
      } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
        err.read.Close();
      }
    }
  }

  if (!exited) return Error("typst helper did not finish");
  if (WIFSIGNALED(status)) {
    return Error("typst helper killed by signal " + std::to_string(WTERMSIG(status)));
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (code != 0) {
    // A non-zero exit takes the helper's stderr as the message, or the bare status when it wrote
    // none.
    std::string reason = trimmed(std::move(diagnostics));
    if (reason.empty()) reason = "typst helper exited with status " + std::to_string(code);
    return Error(reason);
  }
  // A zero exit with empty stdout still counts as a failure.
  if (pdf.empty()) return Error("typst helper produced no output");
  return pdf;
}

}  // namespace korvant
