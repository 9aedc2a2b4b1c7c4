#!/usr/bin/env bash
# Installs what is missing, builds (warnings are errors) and runs every test:
# unit, HTTP-level and transcript tests through CTest; the same tests again in
# an ASan+UBSan build (clang) together with the fuzz-corpus replays; then the
# browser tests.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
scripts/install-deps.sh

BUILD_DIR=build scripts/build.sh -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANT_WERROR=ON
(cd build && ctest --output-on-failure -j2 --timeout 600)

if [[ "${KORVANT_SKIP_SANITIZE:-}" != 1 ]]; then
  BUILD_DIR=build-asan CC=clang CXX=clang++ scripts/build.sh -DCMAKE_BUILD_TYPE=Debug \
    -DKORVANT_SANITIZE=ON -DKORVANT_FUZZ=ON
  (cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --output-on-failure -j2 --timeout 900)
fi

if compgen -G "e2e/*.test.mjs" >/dev/null; then
  KORVANT_BIN="$root/build/korvant" KORVANT_PASSWD_BIN="$root/build/korvant-passwd" \
    node --test --test-concurrency=1 e2e/
fi
