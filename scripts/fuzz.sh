#!/usr/bin/env bash
# Runs every fuzzer (or the ones named) for SECONDS each (default 60) in a
# clang build with ASan+UBSan; new inputs go to a scratch copy of the corpus,
# crashes to tests/fuzz/crashes/. Prints executions per second per target.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
SECONDS_EACH=${SECONDS_EACH:-60}
BUILD_DIR=build-fuzz CC=clang CXX=clang++ scripts/build.sh -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKORVANT_SANITIZE=ON -DKORVANT_FUZZ=ON
mkdir -p tests/fuzz/crashes
targets=("$@")
if ((${#targets[@]} == 0)); then
  for f in tests/fuzz/*_fuzz.cc; do t=$(basename "$f" .cc); targets+=("${t%_fuzz}"); done
fi
for t in "${targets[@]}"; do
  work=$(mktemp -d)
  cp -r "tests/fuzz/corpus/$t/." "$work/"
  echo "== $t (${SECONDS_EACH}s)"
  "build-fuzz/tests/fuzz/${t}_fuzz" -max_total_time="$SECONDS_EACH" -print_final_stats=1 \
    -artifact_prefix="tests/fuzz/crashes/${t}-" "$work" 2>&1 |
    grep -E "stat::number_of_executed_units|stat::average_exec_per_sec|ERROR|crash-" || true
  rm -rf "$work"
done
