// Every embedded template parses, and a handler whose template does not
// answers 500 instead of a half page.
#include "platform/templates.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/embedded.h"
#include "web/pages.h"

namespace korvant::web {
namespace {

TEST(Templates, EveryEmbeddedTemplateParses) {
  // LoadTemplates returns the parse failures, so an empty result means every embedded template
  // parsed.
  EXPECT_THAT(LoadTemplates(), ::testing::IsEmpty());
  // Guards against a vacuous pass when nothing is embedded under the pages directory.
  EXPECT_FALSE(ListEmbedded("templates/pages/").empty());
}

TEST(Templates, BrokenOrMissingPartialAnswers500) {
  LoadTemplates();
  // An unclosed section must fail to parse, which gives the loop below a broken template to serve.
  ASSERT_FALSE(ParseTemplate("templates/test/broken.html", "{{#OPEN}} never closed"));
  // A template that failed to parse and one that was never loaded must both answer 500.
  for (const char* path : {"templates/test/broken.html", "templates/test/missing.html"}) {
    http::Request req;
    http::Response res;
    partialHandler(path)(req, res);
    EXPECT_EQ(res.status, 500) << path;
    EXPECT_THAT(res.body, ::testing::StartsWith("template error: ")) << path;
    EXPECT_THAT(res.body, ::testing::HasSubstr(path));
  }
  http::Request req;
  http::Response ok;
  // A valid partial still renders 200.
  partialHandler("templates/partial/wiki-accounts.html")(req, ok);
  EXPECT_EQ(ok.status, 200);
  EXPECT_THAT(ok.body, ::testing::HasSubstr("<h2>Accounts</h2>"));
}

}  // namespace
}  // namespace korvant::web
