#!/usr/bin/env bash
# Installs everything Korvant needs on Debian 12, and nothing else. Idempotent:
# packages already present are skipped; npm trees are installed from their
# committed lockfiles. This is the one place that knows the dependencies.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  # build
  build-essential cmake ninja-build pkg-config git
  # libraries
  libsqlite3-dev libsqlitecpp-dev libcpp-httplib-dev libctemplate-dev nlohmann-json3-dev
  libssl-dev libcrypt-dev libzstd-dev libxlsxwriter-dev libspdlog-dev libfmt-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev python3 python3-openpyxl python3-bcrypt
  sqlite3 poppler-utils curl chromium chromium-driver clang libclang-rt-14-dev wrk
)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node and npm: keep the machine's own when present (Debian's nodejs would
# replace an npm that came with it).
if ! command -v node >/dev/null 2>&1; then missing+=(nodejs); fi
if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi

if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm trees, each from its lockfile; skipped when already in place.
for dir in assets tools/typst e2e; do
  if [[ ! -d "$dir/node_modules" || "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]]; then
    echo "install-deps: npm ci in $dir"
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  fi
done
