// The process logger. Lines look like
//   2026/12/16 08:15:02 server.cc:42: message
// (local date and time, short source file and line). Until OpenLogFile()
// succeeds the logger writes to standard error.
// Never log a password, a hash, a session token or attachment bytes.
#pragma once

#include <spdlog/spdlog.h>

#include <memory>
#include <string>

#include "platform/error.h"

namespace korvant {

std::shared_ptr<spdlog::logger>& Logger();

// Points the logger at path (appended to, created 0666 before umask).
Status OpenLogFile(const std::string& path);

}  // namespace korvant

#define LOG_INFO(...) SPDLOG_LOGGER_INFO(::korvant::Logger(), __VA_ARGS__)
#define LOG_WARN(...) SPDLOG_LOGGER_WARN(::korvant::Logger(), __VA_ARGS__)
#define LOG_ERROR(...) SPDLOG_LOGGER_ERROR(::korvant::Logger(), __VA_ARGS__)
