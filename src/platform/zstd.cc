// Zstandard for stored attachments. Invariants:
//   1. Compression writes exactly one frame, with a content checksum, whose
//      window never exceeds 2^23 bytes.
//   2. Decompression reads every frame of the input and refuses frames whose
//      window exceeds 2^23 bytes, so a crafted file cannot make a reader
//      reserve an outsized window.
//   3. Input that ends inside a frame is an error, never a short result.
#include "platform/zstd.h"

#include <zstd.h>

#include <memory>
#include <string>

namespace korvant {
namespace {

// Level 19: attachments are written once and read rarely, so size wins.
constexpr int kCompressionLevel = 19;
// 8 MiB window: large enough for typical PDFs, small enough for any reader.
constexpr int kWindowLog = 23;

struct CCtxFree {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct DCtxFree {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

Error zstdError(const char* what, std::size_t code) {
  return Error(std::string("zstd ") + what + ": " + ZSTD_getErrorName(code));
}

}  // namespace

Result<std::string> ZstdCompress(std::string_view data) {
  std::unique_ptr<ZSTD_CCtx, CCtxFree> cctx(ZSTD_createCCtx());
  if (!cctx) return Error("zstd compress: out of memory");
  for (auto [param, value] : {std::pair{ZSTD_c_compressionLevel, kCompressionLevel},
                              std::pair{ZSTD_c_windowLog, kWindowLog},
                              std::pair{ZSTD_c_checksumFlag, 1}}) {
    std::size_t rc = ZSTD_CCtx_setParameter(cctx.get(), param, value);
    if (ZSTD_isError(rc)) return zstdError("compress", rc);
  }
  std::string out(ZSTD_compressBound(data.size()), '\0');
  std::size_t n = ZSTD_compress2(cctx.get(), out.data(), out.size(), data.data(), data.size());
  if (ZSTD_isError(n)) return zstdError("compress", n);
  out.resize(n);
  return out;
}

Result<std::string> ZstdDecompress(std::string_view data) {
  // Zero bytes hold no frame, so they cannot be a stored compressed file.
  if (data.empty()) return Error("zstd decompress: empty input");
  std::unique_ptr<ZSTD_DCtx, DCtxFree> dctx(ZSTD_createDCtx());
  if (!dctx) return Error("zstd decompress: out of memory");
  std::size_t rc = ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_windowLogMax, kWindowLog);
  if (ZSTD_isError(rc)) return zstdError("decompress", rc);

  std::string out;
  const std::size_t chunk = ZSTD_DStreamOutSize();
  ZSTD_inBuffer in{data.data(), data.size(), 0};
  // Non-zero while a frame is open; 0 right after a frame has ended.
  std::size_t pending = 1;
  while (in.pos < in.size) {
    std::size_t old_size = out.size();
    out.resize(old_size + chunk);
    ZSTD_outBuffer ob{out.data() + old_size, chunk, 0};
    pending = ZSTD_decompressStream(dctx.get(), &ob, &in);
    out.resize(old_size + ob.pos);
    if (ZSTD_isError(pending)) return zstdError("decompress", pending);
  }
  // All input is consumed; drain what the decoder still holds for the last
  // frame (it may need more output room than one chunk).
  while (pending != 0) {
    std::size_t old_size = out.size();
    out.resize(old_size + chunk);
    ZSTD_outBuffer ob{out.data() + old_size, chunk, 0};
    pending = ZSTD_decompressStream(dctx.get(), &ob, &in);
    out.resize(old_size + ob.pos);
    if (ZSTD_isError(pending)) return zstdError("decompress", pending);
    if (ob.pos == 0 && pending != 0) return Error("zstd decompress: truncated input");
  }
  return out;
}

}  // namespace korvant
