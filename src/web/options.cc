/*
 * Parses the -host and -port command-line flags and builds the usage text for them.
 */
#include "web/options.h"

namespace korvant::web {

std::string Usage(const std::string& program) {
  return "Usage of " + program +
         ":\n"
         "  -host string\n"
         "    \tHost/IP to listen on (default: all interfaces)\n"
         "  -port string\n"
         "    \tPort to listen on (default \"8080\")\n";
}

ParsedOptions ParseOptions(const std::vector<std::string>& args) {
  ParsedOptions out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") break;
    // Parsing stops at "--" or at a plain argument, and what follows is ignored. For example,
    // {"-port","9000","x"} sets port to "9000" and leaves "x".
    if (a.size() < 2 || a[0] != '-') break;  // the first non-option ends the options
    std::string body = a.substr(a[1] == '-' ? 2 : 1);
    // One or two leading dashes are accepted; "---x" and "-=v" are syntax errors.
    if (body.empty() || body[0] == '-' || body[0] == '=') {
      out.outcome = ParseOutcome::kError;
      out.message = "bad flag syntax: " + a;
      return out;
    }
    std::string name = body;
    std::string value;
    bool has_value = false;
    if (auto eq = body.find('='); eq != std::string::npos) {
      name = body.substr(0, eq);
      value = body.substr(eq + 1);
      has_value = true;
    }
    if (name == "h" || name == "help") {
      out.outcome = ParseOutcome::kHelp;
      return out;
    }
    // Names must match exactly, and a help flag returns before any flag after it is read.
    if (name != "port" && name != "host") {
      out.outcome = ParseOutcome::kError;
      out.message = "flag provided but not defined: -" + name;
      return out;
    }
    // Without "=", the next argument is the value even if it starts with a dash: "-host -port"
    // sets host to "-port". A repeated flag overwrites the earlier value.
    if (!has_value) {
      if (i + 1 >= args.size()) {
        out.outcome = ParseOutcome::kError;
        out.message = "flag needs an argument: -" + name;
        return out;
      }
      value = args[++i];
    }
    (name == "port" ? out.options.port : out.options.host) = value;
  }
  return out;
}

}  // namespace korvant::web
