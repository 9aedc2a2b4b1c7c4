#include "platform/typst.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace korvant {
namespace {

using korvant::testing::TempDir;
using korvant::testing::WriteFile;

// Every helper the bridge started has been reaped: no child is left.
bool NoChildrenLeft() {
  errno = 0;
  return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// Whether a process has ended (killed processes whose parent died may wait
// as zombies for a reaper that a container does not always have).
bool GoneOrZombie(int pid) {
  for (int i = 0; i < 200; ++i) {
    std::string stat = korvant::testing::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty()) return true;
    auto close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') {
      return true;
    }
    ::usleep(10000);
  }
  return false;
}

TEST(TypstTest, HelperIsFoundFromTheExecutable) {
  auto path = TypstHelperPath();
  ASSERT_TRUE(path.ok()) << path.error().message();
  EXPECT_EQ(std::filesystem::canonical(*path),
            std::filesystem::canonical(KORVANT_SOURCE_DIR "/tools/typst/render.mjs"));
}

TEST(TypstTest, RendersPdfWithInputsEvenForLargeRequests) {
  // A request far larger than a pipe buffer: the bridge must write it while
  // it reads the answer.
  std::string source = "// " + std::string(1 << 20, 'x') + "\n";
  source += "#sys.inputs.at(\"greeting\")";
  TypstRender render;
  render.template_source = source;
  render.inputs = {{"greeting", "Hej Årsrapport"}};
  auto pdf = RenderTypst(render);
  ASSERT_TRUE(pdf.ok()) << pdf.error().message();
  EXPECT_EQ(pdf->substr(0, 5), "%PDF-");
  EXPECT_TRUE(NoChildrenLeft());
}

TEST(TypstTest, CompileErrorsCarryTheDiagnostics) {
  TypstRender render;
  render.template_source = "#let x = (\n";
  auto pdf = RenderTypst(render);
  ASSERT_FALSE(pdf.ok());
  EXPECT_NE(pdf.error().message().find("unclosed delimiter"), std::string::npos)
      << pdf.error().message();
  EXPECT_TRUE(NoChildrenLeft());
}

TEST(TypstTest, HungOrCancelledHelpersAreKilled) {
  TempDir dir;
  const std::string hang = dir.str() + "/hang.mjs";
  const std::string pid_file = dir.str() + "/grandchild.pid";
  // Starts a grandchild (in the helper's process group), then never answers.
  WriteFile(hang,
            "import { spawn } from 'node:child_process';\n"
            "import { writeFileSync } from 'node:fs';\n"
            "const c = spawn('sleep', ['300'], { stdio: 'ignore' });\n"
            "writeFileSync('" + pid_file + "', String(c.pid));\n"
            "setInterval(() => {}, 1000);\n");

  struct Case {
    const char* name;
    std::chrono::milliseconds timeout;
    bool cancel;
    const char* want;
  } cases[] = {
      {"deadline", std::chrono::milliseconds(1500), false, "typst render timed out after 1500ms"},
      {"cancelled request", std::chrono::seconds(60), true, "typst render cancelled"},
  };
  for (const auto& c : cases) {
    int polls = 0;
    TypstRender render;
    render.template_source = "x";
    render.helper = hang;
    render.timeout = c.timeout;
    // Cancel once the helper is surely running (its grandchild exists).
    std::filesystem::remove(pid_file);
    render.cancelled = [&] { return c.cancel && ++polls > 5 && std::filesystem::exists(pid_file); };
    const auto start = std::chrono::steady_clock::now();
    auto pdf = RenderTypst(render);
    ASSERT_FALSE(pdf.ok()) << c.name;
    EXPECT_EQ(pdf.error().message(), c.want) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.name;
    EXPECT_TRUE(NoChildrenLeft()) << c.name;
    ASSERT_TRUE(std::filesystem::exists(pid_file)) << c.name;
    EXPECT_TRUE(GoneOrZombie(std::stoi(korvant::testing::ReadFile(pid_file)))) << c.name;
  }
}

TEST(TypstTest, HelperThatStopsReadingFailsTheRenderOnly) {
  TempDir dir;
  const std::string quit = dir.str() + "/quit.mjs";
  WriteFile(quit, "process.stderr.write('no thanks\\n'); process.exit(3);\n");
  const std::string source(4 << 20, 'x');  // more than the helper will read
  TypstRender render;
  render.template_source = source;
  render.helper = quit;
  auto pdf = RenderTypst(render);  // a SIGPIPE here would end the test binary
  ASSERT_FALSE(pdf.ok());
  EXPECT_EQ(pdf.error().message(), "no thanks");
  EXPECT_TRUE(NoChildrenLeft());
}

}  // namespace
}  // namespace korvant
