// korvant: the bookkeeping server. Start-up runs once, in this order: log
// file, options, database, service object, .env, routes, serve. A failure of
// any step before serving ends the process with one fatal log line.
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "books/service.h"
#include "platform/dotenv.h"
#include "platform/http/router.h"
#include "platform/http/server.h"
#include "platform/log.h"
#include "platform/templates.h"
#include "posting/ledger_api.h"
#include "store/schema.h"
#include "web/options.h"
#include "web/routes.h"
#include "web/sessions.h"

namespace {

// Flushes the logger before exiting, so the fatal line reaches the log file. The exit status is 1.
[[noreturn]] void fatal(const std::string& line) {
  LOG_ERROR("{}", line);
  korvant::Logger()->flush();
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace korvant;

  // The log file opens first so every later step can log. Its own failure can only go to stderr.
  if (auto st = OpenLogFile("app.log"); !st.ok()) {
    std::cerr << "Failed to open log file: " << st.error().message() << "\n";
    return 1;
  }
  LOG_INFO("Application started");

  std::vector<std::string> args(argv + 1, argv + argc);
  auto parsed = web::ParseOptions(args);
  // Help exits 0 and a parse error exits 2. Both print the usage text to stderr before the
  // database is touched.
  if (parsed.outcome == web::ParseOutcome::kHelp) {
    std::cerr << web::Usage(argv[0]);
    return 0;
  }
  if (parsed.outcome == web::ParseOutcome::kError) {
    std::cerr << parsed.message << "\n" << web::Usage(argv[0]);
    return 2;
  }
  // addr is used only for the start-up message. Bind takes host and port separately.
  const std::string addr = parsed.options.host + ":" + parsed.options.port;

  auto db = store::InitDB();
  if (!db.ok()) fatal(db.error().message());
  std::cout << "Connected to SQLite database" << std::endl;

  auto service = books::InitServiceHanler(*db.value(), SystemClock());
  if (!service.ok()) fatal("Failed to Fetch book from db:" + service.error().message());

  http::Router router;

  // .env is loaded after the database and service exist, so only the steps from here on see values
  // set in it.
  if (!LoadDotenv(".env").ok()) LOG_INFO("no .env file found, reading from environment");
  const char* hash = std::getenv("PASSWORD_HASH");
  // This check only logs. ValidCredentials reads the variable again on each login.
  if (hash != nullptr && *hash != '\0') {
    LOG_INFO("internal auth check enabled");
  } else {
    LOG_WARN("PASSWORD_HASH is not set: no login password is configured, so no password will be "
             "accepted and every protected page stays behind the login");
  }

  // Templates load before the routes are registered. The event-history template check that follows
  // stops the server at start rather than on a request.
  LoadTemplates();
  // The event history is read through one template held from start-up on.
  if (auto st = posting::CheckEventLogTemplate(); !st.ok()) {
    fatal("failed to parse event-hist partial: " + st.error().message());
  }
  web::SessionTable sessions;
  web::WebContext ctx{*service.value(), sessions};
  web::RegisterRoutes(router, ctx);

  std::cout << "Server running on " << addr << std::endl;

  http::Server server(web::corsMiddleware(router));
  if (auto st = server.Bind(parsed.options.host, parsed.options.port); !st.ok()) {
    fatal(st.error().message());
  }
  // Serve returns only when the server stops. A clean close also goes through fatal, so from here
  // the process always ends with status 1.
  auto st = server.Serve();
  fatal(st.ok() ? "http: Server closed" : st.error().message());
}
