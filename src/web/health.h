// The dashboard's health row: counts, disk use, alerts and the last backup.
#pragma once

#include <string>

#include "platform/error.h"
#include "platform/http/message.h"
#include "web/context.h"

namespace korvant::web {

http::Handler HealthFragmentHandler(WebContext& ctx);

// Total size of the files below path (symbolic links not followed), in units
// of 2^20 bytes with two decimals: "1.50 MB". A missing or unreadable path is
// an error.
Result<std::string> dirSizeGB(const std::string& path);

// When the newest backup/backup-*.xlsx below dir was written, as
// dd/mm/yyyy hh:mm in the server's zone; "never" when there is none.
std::string lastBackupText(const std::string& dir);

}  // namespace korvant::web
