// Zstandard compression of stored attachments.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace korvant {

// One frame at level 19, window log 23, with a content checksum.
Result<std::string> ZstdCompress(std::string_view data);

// Decodes every frame of data (concatenated frames are joined); truncated or
// corrupt input is an error; frames needing a window above 2^23 are refused.
Result<std::string> ZstdDecompress(std::string_view data);

}  // namespace korvant
