// Writes a generated ledger of N events to DIR/data/app.db, so a server
// started in DIR serves it (the HTTP figures of bench/run.sh).
//
// usage: make_ledger --dir DIR --events N
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ledger.h"

int main(int argc, char** argv) {
  std::filesystem::path dir;
  int events = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else if (a == "--events" && i + 1 < argc) {
      events = std::atoi(argv[++i]);
    } else {
      dir.clear();
      break;
    }
  }
  if (dir.empty() || events <= 0) {
    std::fprintf(stderr, "usage: make_ledger --dir DIR --events N\n");
    return 2;
  }
  std::filesystem::create_directories(dir / "data");
  auto db = korvant::bench::OpenLedger(dir / "data" / "app.db");
  korvant::bench::BuildLedger(*db, events);
  return 0;
}
