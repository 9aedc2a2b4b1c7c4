// korvant-passwd as a user runs it: password on standard input, hash out.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "platform/bcrypt.h"

namespace korvant {
namespace {

struct PasswdRun {
  std::string out;
  int status;
};

// Pipes printf's output into the binary, so printf_input is printf format text: \n and \r arrive
// as real line ends. status is the exit code, or -1 if popen fails or the child did not exit
// normally.
PasswdRun runPasswd(const std::string& printf_input) {
  std::string cmd = "printf '" + printf_input + "' | '" KORVANT_PASSWD_BINARY "' 2>/dev/null";
  PasswdRun r{"", -1};
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return r;
  char buf[256];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

TEST(PasswdMainTest, PrintsACost12HashOfTheFirstLine) {
  // Only the first line is hashed, with its CR dropped. The output is the 60-character hash plus a
  // newline.
  PasswdRun r = runPasswd("s3cret pw\\r\\nsecond line\\n");
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(r.out.size(), 61u) << r.out;
  EXPECT_EQ(r.out.back(), '\n');
  std::string hash = r.out.substr(0, 60);
  EXPECT_EQ(hash.substr(0, 7), "$2b$12$");
  EXPECT_TRUE(BcryptVerify("s3cret pw", hash));
  EXPECT_FALSE(BcryptVerify("s3cret pw\r", hash));
}

TEST(PasswdMainTest, EmptyPasswordIsRefused) {
  for (const char* input : {"", "\\n"}) {
    PasswdRun r = runPasswd(input);
    EXPECT_EQ(r.status, 1) << input;
    EXPECT_EQ(r.out, "") << input;
  }
}

}  // namespace
}  // namespace korvant
