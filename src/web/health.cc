/*
 * Builds the dashboard health fragment from the store's event and entry counts, the size of the
 * data directory, the start-up alert count and the time of the newest backup file. The two counts
 * and the size are required: if any of them fails, the handler answers 500 before rendering. The
 * backup time never fails, and an unreadable backup directory reads as "never". Filesystem errors
 * read as the failing operation and path followed by a lower-cased reason.
 */
#include "web/health.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>

#include "fmt/format.h"
#include "platform/log.h"
#include "platform/templates.h"
#include "platform/timefmt.h"
#include "store/entries.h"

namespace korvant::web {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDataDir = "data";
constexpr const char* kBackupDir = "backup";
constexpr const char* kHealthTemplate = "templates/partial/health.html";

std::string reason(const std::error_code& ec) {
  std::string text = ec.message();
  // Only the first letter is lowered, so the reason reads on after "lstat <path>: ". For example,
  // "No such file or directory" becomes "no such file or directory".
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

bool isBackupName(const std::string& name) {
  constexpr std::string_view kPrefix = "backup-";
  constexpr std::string_view kSuffix = ".xlsx";
  // The length check keeps prefix and suffix from overlapping: "backup-.xlsx", 12 characters, is
  // the shortest name accepted.
  return name.size() >= kPrefix.size() + kSuffix.size() && name.starts_with(kPrefix) &&
         name.ends_with(kSuffix);
}

}  // namespace

Result<std::string> dirSizeGB(const std::string& path) {
  struct stat root {};
  // lstat does not follow a symbolic link, so a link given as path counts as its own size, not its
  // target's.
  if (::lstat(path.c_str(), &root) != 0) {
    return Error("lstat " + path + ": " + reason(std::error_code(errno, std::generic_category())));
  }
  std::uintmax_t total = 0;
  if (!S_ISDIR(root.st_mode)) {
    total = static_cast<std::uintmax_t>(root.st_size);
  } else {
    std::error_code ec;
    fs::recursive_directory_iterator it(path, fs::directory_options::none, ec);
    if (ec) return Error("open " + path + ": " + reason(ec));
    // The iterator is not told to follow directory links, and each entry is lstat'ed, so link
    // targets add nothing. An increment error breaks out and is reported as a walk error below. An
    // entry that vanishes between listing and lstat fails the whole call.
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::path entry = it->path();
      struct stat st {};
      if (::lstat(entry.c_str(), &st) != 0) {
        return Error("lstat " + entry.string() + ": " +
                     reason(std::error_code(errno, std::generic_category())));
      }
      // Directories add nothing themselves; only the sizes of the other entries add up.
      if (!S_ISDIR(st.st_mode)) total += static_cast<std::uintmax_t>(st.st_size);
    }
    if (ec) return Error("walk " + path + ": " + reason(ec));
  }
  // 1048576 is 2^20, so 1572864 bytes give "1.50 MB".
  return fmt::format("{:.2f} MB", static_cast<double>(total) / 1048576.0);
}

std::string lastBackupText(const std::string& dir) {
  std::error_code ec;
  std::optional<struct timespec> newest;
  // Only the direct entries of dir are listed. An open or read error ends the loop with what has
  // been found so far.
  for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    if (!isBackupName(it->path().filename().string())) continue;
    struct stat st {};
    // stat follows links, so a link to a regular backup file counts with its target's time. Other
    // kinds of entries are skipped.
    if (::stat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // Times are compared in whole seconds. On a tie, the file met first is kept.
    if (!newest || st.st_mtim.tv_sec > newest->tv_sec) newest = st.st_mtim;
  }
  if (!newest) return "never";
  const SysTime when = std::chrono::system_clock::from_time_t(newest->tv_sec);
  return FormatTime(LocalTime(when), "02/01/2006 15:04");
}

http::Handler HealthFragmentHandler(WebContext& ctx) {
  return [&ctx](http::Request&, http::Response& res) {
    auto events = store::RetrieveEventCount(ctx.service.db);
    if (!events.ok()) {
      res.Error(500, "failed to fetch events: " + events.error().message());
      return;
    }
    auto entries = store::RetrieveEntryCount(ctx.service.db);
    if (!entries.ok()) {
      res.Error(500, "failed to fetch entries: " + entries.error().message());
      return;
    }
    auto space = dirSizeGB(kDataDir);
    if (!space.ok()) {
      res.Error(500, "failed to calculate data folder size: " + space.error().message());
      return;
    }

    TemplateDict dict("health");
    dict.SetValue("ENTRIES", std::to_string(*entries));
    dict.SetValue("EVENTS", std::to_string(*events));
    dict.SetValue("HEALTH", "ok");
    // Written only during start-up, so read without the lock.
    const auto& alerts = ctx.service.alerts;
    // Zero alerts show as "None" rather than "0".
    dict.SetValue("ALERTS", alerts.empty() ? "None" : std::to_string(alerts.size()));
    dict.SetValue("SPACE", *space);
    dict.SetValue("BACKUP", lastBackupText(kBackupDir));

    auto html = RenderTemplate(kHealthTemplate, dict);
    if (!html.ok()) {
      LOG_ERROR("HealthFragmentHandler: template parse error: {}", html.error().message());
      res.Error(500, "template error: " + html.error().message());
      return;
    }
    res.SetHeader("Content-Type", "text/html; charset=utf-8");
    res.status = 200;
    res.body = std::move(html).value();
  };
}

}  // namespace korvant::web
