#!/usr/bin/env bash
# Runs every fuzzer (or the ones named) for SECONDS_EACH seconds each (default
# 60) in a clang build with ASan+UBSan; new inputs go to a scratch copy of the
# corpus, crashes to tests/fuzz/crashes/. Prints executions and executions per
# second per target; exits non-zero when any target crashed.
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
crashed=()
for t in "${targets[@]}"; do
  work=$(mktemp -d)
  log=$(mktemp)
  cp -r "tests/fuzz/corpus/$t/." "$work/"
  echo "== $t (${SECONDS_EACH}s)"
  # -timeout: an input taking this many seconds counts as a hang.
  if ! "build-fuzz/tests/fuzz/${t}_fuzz" -max_total_time="$SECONDS_EACH" -timeout=10 \
    -print_final_stats=1 -artifact_prefix="tests/fuzz/crashes/${t}-" "$work" >"$log" 2>&1; then
    crashed+=("$t")
  fi
  sed -nE 's/^stat::number_of_executed_units: *([0-9]+)/executions: \1/p;
           s/^stat::average_exec_per_sec: *([0-9]+)/exec\/s: \1/p' "$log"
  grep -E "ERROR:|SUMMARY:|Test unit written to" "$log" || true
  rm -rf "$work" "$log"
done
if ((${#crashed[@]})); then
  echo "crashed: ${crashed[*]} (inputs in tests/fuzz/crashes/)"
  exit 1
fi
