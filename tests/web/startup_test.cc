// Start-up, routing, CORS, request logging and the session check, against the
// real binary.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

#include "support/server.h"
#include "support/temp_dir.h"

namespace korvant::testing {
namespace {

// Sends raw bytes and returns what the server answers before closing or
// going quiet for a second.
std::string RawRequest(int port, const std::string& bytes) {
  // Connects to the loopback port. A failed connect returns an empty string, which the caller's
  // prefix check then rejects.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return "";
  // The one-second receive timeout makes recv return -1 when the server goes quiet. That ends the
  // loop below just as a close (0) does.
  timeval tv{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::send(fd, bytes.data(), bytes.size(), 0);
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return out;
}

// The three start-up lines must appear together and in this order, ending with the port the server
// actually bound.
TEST(Startup, PrintsItsLinesAndKeepsDataAcrossRestarts) {
  TempDir dir;
  {
    ServerProcess s(dir.path());
    std::string out = s.Stdout();
    EXPECT_NE(out.find("Tables ready\nConnected to SQLite database\nServer running on 127.0.0.1:" +
                       std::to_string(s.port()) + "\n"),
              std::string::npos)
        << out;
  }
  // The first ServerProcess has been destroyed at the closing brace, so the file is checked and
  // then written by the sqlite3 shell between the two starts.
  ASSERT_TRUE(std::filesystem::exists(dir.path() / "data" / "app.db"));
  // A row written between starts survives the second start.
  std::string db = (dir.path() / "data" / "app.db").string();
  // std::system returns 0 only if the shell command succeeds. The inserted account row is read
  // back after the second start.
  ASSERT_EQ(0, std::system(("sqlite3 " + db +
                            " \"INSERT INTO accounts VALUES ('acco__REV_000000000001','Sales',"
                            "'Revenue','')\"")
                               .c_str()));
  ServerProcess again(dir.path());
  EXPECT_NE(again.Stdout().find("Tables ready"), std::string::npos);
  // test compares the query output with Sales, so a zero status means the label survived the
  // restart.
  ASSERT_EQ(0, std::system(("test \"$(sqlite3 " + db +
                            " 'SELECT label FROM accounts')\" = Sales").c_str()));
}

// A regular file named data blocks the folder. The binary exits with 1 and writes the failure to
// app.log in its working folder.
TEST(Startup, DataPathBlockedByAFileIsFatal) {
  TempDir dir;
  WriteFile(dir.path() / "data", "not a directory");
  auto r = RunKorvant(dir.path(), {"-port", std::to_string(FreePort())});
  EXPECT_EQ(r.exit_code, 1);
  std::string log = ReadFile(dir.path() / "app.log");
  EXPECT_TRUE(std::regex_search(log, std::regex("failed to create data directory: .+")))
      << log;
}

// -h exits 0 with the usage on stderr. An unknown flag exits 2 with an error naming the flag.
TEST(Startup, HelpAndBadFlags) {
  TempDir dir;
  auto help = RunKorvant(dir.path(), {"-h"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.err.find("Port to listen on"), std::string::npos);
  auto bad = RunKorvant(dir.path(), {"-nope"});
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_NE(bad.err.find("flag provided but not defined: -nope"), std::string::npos);
}

// A second binary pointed at the first one's port exits with 1 and logs the listen error.
TEST(Startup, PortInUseIsFatal) {
  TempDir a, b;
  ServerProcess first(a.path());
  auto r = RunKorvant(b.path(), {"-host", "127.0.0.1", "-port", std::to_string(first.port())});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(ReadFile(b.path() / "app.log").find("listen tcp"), std::string::npos);
}

// One folder and one server are shared by every Routing test and started once for the suite, so
// these tests share one app.log and one set of sessions.
class Routing : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    server_ = new ServerProcess(dir_->path());
  }
  static void TearDownTestSuite() {
    delete server_;
    delete dir_;
  }
  static TempDir* dir_;
  static ServerProcess* server_;
};
TempDir* Routing::dir_ = nullptr;
ServerProcess* Routing::server_ = nullptr;

// OPTIONS gets 204 with the allowed methods and headers even without a session and on unknown
// paths, but never an Allow-Origin header.
TEST_F(Routing, OptionsAnswers204WithCorsHeadersOnAnyPath) {
  for (const char* path : {"/", "/api/events", "/no/such/path", "/login"}) {
    auto r = server_->Client()->Options(path);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 204) << path;
    EXPECT_EQ(r->get_header_value("Access-Control-Allow-Methods"),
              "GET, POST, PUT, DELETE, OPTIONS");
    EXPECT_EQ(r->get_header_value("Access-Control-Allow-Headers"), "Content-Type, Authorization");
    EXPECT_FALSE(r->has_header("Access-Control-Allow-Origin"));
    EXPECT_TRUE(r->body.empty());
  }
}

// With a valid session, unrouted paths and a trailing slash give 404, and a POST to the GET-only
// /result gives 405. /login answers HEAD with 200 but refuses PUT with 405, and DELETE with
// exactly this body text.
TEST_F(Routing, UnknownPathsAre404AndWrongMethods405) {
  auto c = server_->Client();
  std::string cookie = server_->Login();
  httplib::Headers h{{"Cookie", cookie}};
  for (const char* path : {"/index.html", "/favicon.ico", "/result/"}) {
    auto r = c->Get(path, h);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404) << path;
  }
  auto post = c->Post("/result", h, "", "text/plain");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 405);
  auto head = c->Head("/login");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(c->Put("/login", "", "text/plain")->status, 405);
  EXPECT_EQ(c->Delete("/login")->body, "invliad method\n");
}

// The first request has no Origin header, so its line ends in "from " and a newline. The pattern
// also fixes the log prefix: date, time, source file and line.
TEST_F(Routing, RequestsAreLogged) {
  auto c = server_->Client();
  c->Get("/style");
  httplib::Headers origin{{"Origin", "http://example.test"}};
  c->Get("/no-such-page-for-log", origin);
  std::string log = ReadFile(dir_->path() / "app.log");
  EXPECT_TRUE(std::regex_search(
      log, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} \S+\.cc:\d+: Incoming request: GET /style from \n)")))
      << log;
  EXPECT_NE(log.find("Incoming request: GET /no-such-page-for-log from http://example.test\n"),
            std::string::npos);
}

// The HX-Request value is compared exactly, so True counts as a plain request and gets 303. An
// unknown session token redirects just like having no cookie.
TEST_F(Routing, ProtectedRoutesRedirectToLogin) {
  auto c = server_->Client();
  auto plain = c->Get("/");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 303);
  EXPECT_EQ(plain->get_header_value("Location"), "/login");

  auto htmx = c->Get("/api/events", httplib::Headers{{"HX-Request", "true"}});
  ASSERT_TRUE(htmx);
  EXPECT_EQ(htmx->status, 200);
  EXPECT_EQ(htmx->get_header_value("HX-Redirect"), "/login");
  EXPECT_TRUE(htmx->body.empty());

  auto not_htmx = c->Get("/api/events", httplib::Headers{{"HX-Request", "True"}});
  EXPECT_EQ(not_htmx->status, 303);

  auto stale = c->Get("/", httplib::Headers{{"Cookie", "session_token=not-a-session"}});
  EXPECT_EQ(stale->status, 303);
}

// The cookie must be HttpOnly, Secure and SameSite=Lax, with a 43-character token followed by '='.
// A second login must issue a different token. An htmx login gets 200 with HX-Redirect to / and
// still sets the cookie.
TEST_F(Routing, LoginSetsASecureSessionCookie) {
  auto c = server_->Client();
  auto page = c->Get("/login");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("id=\"passwordInput\""), std::string::npos);
  EXPECT_EQ(page->body.find("https://"), std::string::npos) << "the page must load nothing remote";

  auto r = c->Post("/login", httplib::Params{{"password", kTestPassword}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 303);
  EXPECT_EQ(r->get_header_value("Location"), "/");
  std::string cookie = r->get_header_value("Set-Cookie");
  EXPECT_TRUE(std::regex_match(
      cookie, std::regex(R"(session_token=[A-Za-z0-9_-]{43}=; Path=/; Expires=\w{3}, \d{2} \w{3} \d{4} \d{2}:\d{2}:\d{2} GMT; HttpOnly; Secure; SameSite=Lax)")))
      << cookie;

  // The name=value part before the first ';' is compared with the start of the second login's
  // cookie.
  std::string pair = cookie.substr(0, cookie.find(';'));
  auto again = c->Post("/login", httplib::Params{{"password", kTestPassword}});
  EXPECT_NE(again->get_header_value("Set-Cookie").substr(0, pair.size()), pair)
      << "two logins give two tokens";

  auto htmx_login = c->Post("/login", httplib::Headers{{"HX-Request", "true"}},
                            "password=correct+horse", "application/x-www-form-urlencoded");
  EXPECT_EQ(htmx_login->status, 200);
  EXPECT_EQ(htmx_login->get_header_value("HX-Redirect"), "/");
  EXPECT_TRUE(htmx_login->has_header("Set-Cookie"));
}

// A wrong or empty password gets 200 with an out-of-band error fragment and no cookie, so the page
// shows the message in place.
TEST_F(Routing, WrongPasswordAnswersTheErrorFragment) {
  auto c = server_->Client();
  for (const char* pw : {"wrong", ""}) {
    auto r = c->Post("/login", httplib::Params{{"password", pw}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_FALSE(r->has_header("Set-Cookie"));
    EXPECT_EQ(r->body,
              "<div id=\"errorMsg\" class=\"error-msg show\" hx-swap-oob=\"true\">Invalid "
              "password or TOTP. Please try again.</div>");
  }
}

// A chunked body is refused with 411 and a gzip-encoded one with 415. The raw request announces a
// huge Content-Length, and the reply must begin with a 413 status line.
TEST_F(Routing, OversizedChunkedAndCompressedBodiesAreRefused) {
  auto c = server_->Client();
  std::string cookie = server_->Login();
  httplib::Headers chunked{{"Cookie", cookie}, {"Transfer-Encoding", "chunked"}};
  auto r1 = c->Post("/cli", chunked, "4\r\nabcd\r\n0\r\n\r\n", "text/plain");
  ASSERT_TRUE(r1);
  EXPECT_EQ(r1->status, 411);
  httplib::Headers gz{{"Cookie", cookie}, {"Content-Encoding", "gzip"}};
  auto r2 = c->Post("/cli", gz, "xxxx", "text/plain");
  ASSERT_TRUE(r2);
  EXPECT_EQ(r2->status, 415);
  // Only the headers are sent: the limit must answer before any body is read.
  std::string reply = RawRequest(server_->port(),
                                 "POST /cli HTTP/1.1\r\nHost: x\r\nCookie: " + cookie +
                                     "\r\nContent-Type: application/octet-stream\r\n"
                                     "Content-Length: 999999999\r\n\r\n");
  EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 413") << reply;
}

// An empty PASSWORD_HASH refuses every password, the test password included, and the log says why.
TEST(Login, WithoutPasswordHashNothingIsAccepted) {
  TempDir dir;
  ServerProcess s(dir.path(), {{"PASSWORD_HASH", ""}});
  auto c = s.Client();
  for (const char* pw : {"", "anything", kTestPassword}) {
    auto r = c->Post("/login", httplib::Params{{"password", pw}});
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->has_header("Set-Cookie")) << pw;
  }
  EXPECT_NE(ReadFile(dir.path() / "app.log").find("PASSWORD_HASH is not set"), std::string::npos);
}

// With PASSWORD_HASH unset in the environment, the hash is read from .env. In single quotes it is
// kept as written, so the test password logs in.
TEST(Login, PasswordHashFromDotenvSingleQuoted) {
  TempDir dir;
  WriteFile(dir.path() / ".env", std::string("PASSWORD_HASH='") + kTestPasswordHash + "'\n");
  ServerProcess s(dir.path(), {{"PASSWORD_HASH", kUnset}});
  auto r = s.Client()->Post("/login", httplib::Params{{"password", kTestPassword}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 303);
  EXPECT_TRUE(r->has_header("Set-Cookie"));
  EXPECT_NE(ReadFile(dir.path() / "app.log").find("internal auth check enabled"),
            std::string::npos);
}

// The same hash without quotes no longer matches, so even the right password gets no cookie.
TEST(Login, UnquotedHashInDotenvIsMangledByExpansion) {
  TempDir dir;
  WriteFile(dir.path() / ".env", std::string("PASSWORD_HASH=") + kTestPasswordHash + "\n");
  ServerProcess s(dir.path(), {{"PASSWORD_HASH", kUnset}});
  auto r = s.Client()->Post("/login", httplib::Params{{"password", kTestPassword}});
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_header("Set-Cookie"));
}

}  // namespace
}  // namespace korvant::testing
