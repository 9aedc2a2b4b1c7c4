// The company configuration reader must never crash on any file content.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "books/service.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An in-memory file: truncating and rewriting a disk file on every input
  // made the run wait on write-back (a few hundred inputs a second).
  static const int fd = memfd_create("korvant-config-fuzz", 0);
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (fd < 0 || ftruncate(fd, 0) != 0) std::abort();
  if (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
  auto loaded = korvant::books::loadConfig(path);
  (void)loaded;
  return 0;
}
