/*
 * Holds the process logger in a function-local static that starts on standard error. OpenLogFile
 * replaces it with an appending file logger. Both use a formatter that drops one trailing line
 * feed before applying the shared date, file and line pattern.
 */
#include "platform/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace korvant {
namespace {

constexpr const char* kPattern = "%Y/%m/%d %H:%M:%S %s:%#: %v";

// Messages may end in a line feed (texts copied from error answers); the
// line already ends in one, so a single trailing one is dropped.
class TrimNewlineFormatter final : public spdlog::formatter {
 public:
  TrimNewlineFormatter() : inner_(std::make_unique<spdlog::pattern_formatter>(kPattern)) {}
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    // Only the copy's payload view is shortened, so the caller's message is untouched; "disk
    // full\n" prints as "disk full" followed by the pattern's own line end.
    spdlog::details::log_msg copy = msg;
    if (copy.payload.size() > 0 && copy.payload.data()[copy.payload.size() - 1] == '\n') {
      copy.payload = spdlog::string_view_t(copy.payload.data(), copy.payload.size() - 1);
    }
    inner_->format(copy, dest);
  }
  std::unique_ptr<spdlog::formatter> clone() const override {
    // A clone needs nothing from this instance, since inner_ is always built from kPattern.
    return std::make_unique<TrimNewlineFormatter>();
  }

 private:
  std::unique_ptr<spdlog::pattern_formatter> inner_;
};

std::shared_ptr<spdlog::logger> MakeStderrLogger() {
  auto logger = std::make_shared<spdlog::logger>(
      "korvant", std::make_shared<spdlog::sinks::stderr_sink_mt>());
  logger->set_formatter(std::make_unique<TrimNewlineFormatter>());
  return logger;
}

}  // namespace

std::shared_ptr<spdlog::logger>& Logger() {
  static std::shared_ptr<spdlog::logger> logger = MakeStderrLogger();
  return logger;
}

Status OpenLogFile(const std::string& path) {
  // Create with 0666 (before umask) ourselves; spdlog would use its own mode.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return Error("open " + path + ": " + std::strerror(errno));
  ::close(fd);
  try {
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path, false);
    auto logger = std::make_shared<spdlog::logger>("korvant", sink);
    logger->set_formatter(std::make_unique<TrimNewlineFormatter>());
    // Flushing at info level and above writes every such line out at once instead of leaving it
    // buffered.
    logger->flush_on(spdlog::level::info);
    // Assigning through the returned reference replaces the logger that every later LOG_ macro
    // fetches.
    Logger() = logger;
  } catch (const std::exception& e) {
    return Error(std::string("open ") + path + ": " + e.what());
  }
  return Status::Ok();
}

}  // namespace korvant
