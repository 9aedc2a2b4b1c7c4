#!/usr/bin/env bash
# Installs what is missing, builds (warnings are errors) and runs every test:
# unit, HTTP-level and transcript tests through CTest, the same tests again in
# a clang ASan+UBSan build with the fuzz-corpus replays (scripts/test-sanitize.sh),
# then the browser tests.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
scripts/install-deps.sh

BUILD_DIR=build scripts/build.sh -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANT_WERROR=ON
(cd build && ctest --output-on-failure -j2 --timeout 600)

scripts/test-sanitize.sh

if compgen -G "e2e/*.test.mjs" >/dev/null; then
  KORVANT_BIN="$root/build/korvant" KORVANT_PASSWD_BIN="$root/build/korvant-passwd" \
    node --test --test-concurrency=1 e2e/
fi
