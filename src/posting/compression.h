// The on-disk form of stored attachments: a Zstandard frame when that is
// smaller than the PDF, else the raw bytes.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace korvant::posting {

Result<std::string> CompressBytes(std::string_view data);
Result<std::string> DecompressBytes(std::string_view data);

}  // namespace korvant::posting
