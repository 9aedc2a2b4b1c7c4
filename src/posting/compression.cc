/*
 * Thin wrappers that pass attachment bytes directly to the platform's Zstandard compress and
 * decompress calls.
 */
#include "posting/compression.h"

#include "platform/zstd.h"

namespace korvant::posting {

Result<std::string> CompressBytes(std::string_view data) { return ZstdCompress(data); }

Result<std::string> DecompressBytes(std::string_view data) { return ZstdDecompress(data); }

}  // namespace korvant::posting
