// Command-line options in the usual flag forms: -port 9000, -port=9000,
// --port 9000, --port=9000; -h / -help prints the usage.
#pragma once

#include <string>
#include <vector>

namespace korvant::web {

struct Options {
  std::string port = "8080";
  std::string host;
};

enum class ParseOutcome { kRun, kHelp, kError };

struct ParsedOptions {
  Options options;
  ParseOutcome outcome = ParseOutcome::kRun;
  std::string message;  // for kError: what was wrong
};

ParsedOptions ParseOptions(const std::vector<std::string>& args);
std::string Usage(const std::string& program);

}  // namespace korvant::web
