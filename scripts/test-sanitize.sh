#!/usr/bin/env bash
# The unit, HTTP-level and transcript tests again in a clang ASan+UBSan build,
# together with one replay of every fuzz corpus.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
scripts/install-deps.sh
BUILD_DIR=build-asan CC=clang CXX=clang++ scripts/build.sh -DCMAKE_BUILD_TYPE=Debug \
  -DKORVANT_SANITIZE=ON -DKORVANT_FUZZ=ON
cd build-asan
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --output-on-failure -j2 --timeout 900
