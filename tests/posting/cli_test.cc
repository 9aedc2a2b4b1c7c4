// Word splitting, completion and the HTTP side of the command line. The
// commands themselves are covered by the transcripts in tests/transcripts.
#include "posting/cli.h"

#include <gtest/gtest.h>

#include "posting_fixture.h"

namespace korvant::posting {
namespace {

using Words = std::vector<std::string>;

TEST(SplitCommandLine, Table) {
  struct Case {
    const char* name;
    std::string input;
    Words want;
  };
  // The cases pin the rules: ASCII and Unicode blanks (U+00A0, U+3000) separate words, either
  // quote groups text with no escape character, quoted and unquoted runs touching each other form
  // one word, an empty pair yields an empty word, and an invalid byte becomes U+FFFD.
  const Case cases[] = {
      {"empty", "", {}},
      {"blanks only", " \t \n", {}},
      {"runs of blanks give no empty words", "  a   b\t\tc  ", {"a", "b", "c"}},
      {"double quotes keep blanks",
       "event add \"two  words\" 01/02/2024",
       {"event", "add", "two  words", "01/02/2024"}},
      {"single quotes keep blanks", "'a b'", {"a b"}},
      {"empty pair is an empty word", "\"\"", {""}},
      {"empty single pair", "x '' y", {"x", "", "y"}},
      {"other quote is ordinary inside", "'say \"hi\"'", {"say \"hi\""}},
      {"quoted and unquoted parts join", "ab\"c d\"e", {"abc de"}},
      {"no escape character", "a\\ b", {"a\\", "b"}},
      {"unicode blanks separate",
       "a\xC2\xA0"
       "b\xE3\x80\x80"
       "c",
       {"a", "b", "c"}},
      {"non-blank unicode kept",
       "K\xC3\xB8"
       "b",
       {"K\xC3\xB8"
        "b"}},
      {"invalid byte becomes U+FFFD", "a\xFF", {"a\xEF\xBF\xBD"}},
  };
  // ASSERT stops a case whose parse failed, because dereferencing an error result would be
  // invalid.
  for (const Case& c : cases) {
    auto got = splitCommandLine(c.input);
    ASSERT_TRUE(got.ok()) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(SplitCommandLine, OpenQuoteIsAnError) {
  // In "\"it's" the apostrophe is ordinary text inside the double quotes, and the double quote
  // never closes, so all three inputs end with an open quote.
  for (const char* input : {"\"", "a 'b", "\"it's"}) {
    auto got = splitCommandLine(input);
    ASSERT_FALSE(got.ok()) << input;
    EXPECT_EQ(got.error().message(), "unterminated quote");
  }
}

TEST(TrimSpace, UnicodeBlanksBothEnds) {
  EXPECT_EQ(TrimSpace("  help\t\n"), "help");
  // The UTF-8 sequences are U+00A0 and U+3000, both trimmed as blanks like ASCII space.
  EXPECT_EQ(TrimSpace("\xC2\xA0help\xE3\x80\x80"), "help");
  EXPECT_EQ(TrimSpace("a b"), "a b");
  EXPECT_EQ(TrimSpace(" \t "), "");
  // A stray continuation byte at the end is text, not a blank.
  EXPECT_EQ(TrimSpace("x\x80 "), "x\x80");
}

// One word is matched by prefix against top-level commands, kept in listed order ("help" before
// "health"); a known command followed by a blank lists its subcommands, a second word filters
// them, and a third word, an unknown command or one without subcommands gives nothing.
TEST(CompleteCommand, Table) {
  struct Case {
    const char* q;
    Words want;
  };
  const Case cases[] = {
      {"e", {"entry", "event"}},
      {"he", {"help", "health"}},
      {"a", {"account", "alert"}},
      {"clear", {"clear"}},
      {"x", {}},
      {"entry ", {"add", "delete", "edit"}},
      {"entry e", {"edit"}},
      {"event d", {"delete"}},
      {"event c", {"copy"}},
      {"account a", {"add"}},
      {"help a", {}},
      {"unknown a", {}},
      {"entry add ", {}},
      {"entry add e", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(completeCommand(c.q), c.want) << c.q;
}

class CliHandlerTest : public testing::PostingTest {};

TEST_F(CliHandlerTest, OnlyPostIsAccepted) {
  // Only POST runs a command; every other method answers 405 with the same body.
  auto h = CLIHandler(*service_);
  for (const char* method : {"GET", "PUT", "DELETE"}) {
    auto res = Call(h, Query(method, {{"cmd", "help"}}));
    EXPECT_EQ(res.status, 405) << method;
    EXPECT_EQ(res.body, "method not allowed\n");
  }
}

TEST_F(CliHandlerTest, MalformedFormIsBadRequest) {
  http::Request req;
  req.method = "POST";
  // "%zz" is not a valid percent escape, so decoding the query fails and the handler answers 400
  // before running anything.
  req.target = "/cli?cmd=%zz";
  auto res = Call(CLIHandler(*service_), req);
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.body, "bad request\n");
}

TEST_F(CliHandlerTest, ReplyIsEscapedFragmentKeepingLayout) {
  http::Request req;
  req.method = "POST";
  req.headers.emplace("Content-Type", "application/x-www-form-urlencoded");
  // The echoed command drops the surrounding blanks, gets a "> " prefix and has &, <, > and '
  // escaped; the error output carries the extra cli-error class.
  req.form.emplace("cmd", "  <i>x</i> & 'q'  ");
  auto res = Call(CLIHandler(*service_), req);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.Header("Content-Type"), "text/html");
  EXPECT_NE(
      res.body.find("<div class=\"cli-line\"><div class=\"cli-cmd\">&gt; &lt;i&gt;x&lt;/i&gt; "
                    "&amp; &#39;q&#39;</div><div class=\"cli-output cli-error\">unknown "
                    "command: &lt;i&gt;x&lt;/i&gt;</div></div>"),
      std::string::npos)
      << res.body;

  // Multi-line replies keep their line feeds and tabs.
  req.form.clear();
  // "entry" alone prints its command list; the check shows line feeds and tabs pass through
  // unchanged while double quotes become &quot;.
  req.form.emplace("cmd", "entry");
  res = Call(CLIHandler(*service_), req);
  EXPECT_NE(res.body.find("<div class=\"cli-output\">commands:\n\t\t\t&quot;entry add"),
            std::string::npos)
      << res.body;
}

// Only a command that added data sends HX-Trigger "itemDeleted"; help, a bare command and a
// refused add (31/02 is no day) send no such header, which Header reports as "".
TEST_F(CliHandlerTest, CommandsThatAppendMakeTheListsReload) {
  struct Case {
    const char* cmd;
    bool reloads;
  };
  const Case cases[] = {
      {"help", false},
      {"event add \"Kontorstol\" 01/02/2024", true},
      {"event add \"Kontorstol\" 31/02/2024", false}, // refused: no such day
      {"event", false},
  };
  for (const Case& c : cases) {
    http::Request req;
    req.method = "POST";
    req.form.emplace("cmd", c.cmd);
    auto res = Call(CLIHandler(*service_), req);
    EXPECT_EQ(res.status, 200) << c.cmd;
    EXPECT_EQ(res.Header("HX-Trigger"), c.reloads ? "itemDeleted" : "") << c.cmd << res.body;
  }
}

TEST_F(CliHandlerTest, OverlongCommandIsRefusedWithoutRunning) {
  http::Request req;
  req.method = "POST";
  // The command is well over 4096 bytes; the reply is still 200 with an error line, and an event
  // count of zero shows it never ran.
  req.form.emplace("cmd", "event add " + std::string(5000, 'x') + " 01/01/2024");
  auto res = Call(CLIHandler(*service_), req);
  EXPECT_EQ(res.status, 200);
  EXPECT_NE(res.body.find("cli-output cli-error\">command too long: at most 4096 bytes"),
            std::string::npos);
  auto count = store::RetrieveEventCount(*db_);
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(*count, 0);
}

TEST_F(CliHandlerTest, CompletionAnswers) {
  auto h = CLICompleteHandler(*service_);
  // An empty query answers with an empty body and no Content-Type; any other query gets a JSON
  // array.
  auto res = Call(h, Query("GET", {{"q", ""}}));
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "");
  EXPECT_EQ(res.Header("Content-Type"), "");

  // "EN" matching "entry" shows the prefix match ignores case; "event" drops out at its second
  // letter.
  res = Call(h, Query("GET", {{"q", "EN"}}));
  EXPECT_EQ(res.Header("Content-Type"), "application/json");
  EXPECT_EQ(res.body, "[\"entry\"]");

  res = Call(h, Query("GET", {{"q", "zz"}}));
  EXPECT_EQ(res.body, "[]");
}

} // namespace
} // namespace korvant::posting
