/*
 * Tests the health helpers. dirSizeGB sums the sizes below a folder without following links and
 * formats the total as megabytes with two decimals, or returns an lstat error for a missing path.
 * lastBackupText gives "never" for a backup folder that is missing or empty.
 */
#include "web/health.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace korvant::web {
namespace {

using korvant::testing::TempDir;
using korvant::testing::WriteFile;

TEST(DirSizeGB, SumsFilesBelowThePathWithoutFollowingLinks) {
  TempDir dir;
  const auto data = dir.path() / "data";
  std::filesystem::create_directories(data / "attachment" / "deep");
  // A link counts as itself (its target text), never as what it points to.
  TempDir outside;
  WriteFile(outside.path() / "big", std::string(1 << 20, 'x'));
  const std::string target = (outside.path() / "big").string();
  std::filesystem::create_symlink(target, data / "link");
  std::filesystem::create_directory_symlink(outside.path(), data / "dirlink");
  // Each link adds the length of its target path, as lstat reports it, instead of the 1 MiB file
  // it points to.
  const std::size_t links = target.size() + outside.str().size();

  // The deep file's size takes up the link sizes, so 1048576 + 100 + links + the rest is exactly
  // 1572864, which is shown as 1.50 MB.
  const std::size_t total = 1572864;  // 1.5 * 2^20
  WriteFile(data / "app.db", std::string(1 << 20, 'a'));
  WriteFile(data / "attachment" / "deep" / "x.pdf",
            std::string(total - (1 << 20) - 100 - links, 'b'));
  WriteFile(data / "attachment" / "y.pdf", std::string(100, 'c'));

  auto size = dirSizeGB(data.string());
  ASSERT_TRUE(size.ok()) << size.error().message();
  EXPECT_EQ(*size, "1.50 MB");
}

TEST(DirSizeGB, EmptyAndMissingFolders) {
  TempDir dir;
  auto empty = dirSizeGB(dir.str());
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, "0.00 MB");

  const std::string missing = (dir.path() / "nope").string();
  auto gone = dirSizeGB(missing);
  ASSERT_FALSE(gone.ok());
  // The error names the failing lstat call and the path as given.
  EXPECT_EQ(gone.error().message(), "lstat " + missing + ": no such file or directory");
}

TEST(LastBackupText, NewestWorkbookOrNever) {
  TempDir dir;
  EXPECT_EQ(lastBackupText((dir.path() / "backup").string()), "never");
  std::filesystem::create_directories(dir.path() / "backup");
  EXPECT_EQ(lastBackupText((dir.path() / "backup").string()), "never");
}

}  // namespace
}  // namespace korvant::web
