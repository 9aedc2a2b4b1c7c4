#!/usr/bin/env bash
# Installs what is missing, builds in Release and starts the server on port
# 8080 with the current directory as its working directory (data/, backup/,
# app.log and .env live there). On first start it asks for a login password
# (or takes KORVANT_PASSWORD when there is no terminal) and writes its bcrypt
# hash to .env.
set -euo pipefail
here="$(pwd)"
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
BUILD_DIR="$root/build-release" "$root/scripts/build.sh" -DCMAKE_BUILD_TYPE=Release -DKORVANT_TESTS=OFF
cd "$here"

has_hash() {
  [[ -n "${PASSWORD_HASH:-}" ]] && return 0
  [[ -f .env ]] && grep -Eq "^[[:space:]]*(export[[:space:]]+)?PASSWORD_HASH[[:space:]]*[=:][[:space:]]*[^[:space:]]" .env
}

if ! has_hash; then
  if [[ -t 0 ]]; then
    read -r -s -p "Choose the login password: " pw; echo
    read -r -s -p "Repeat it: " pw2; echo
    [[ "$pw" == "$pw2" ]] || { echo "the passwords differ" >&2; exit 1; }
  elif [[ -n "${KORVANT_PASSWORD:-}" ]]; then
    pw="$KORVANT_PASSWORD"
  else
    echo "no PASSWORD_HASH set: run in a terminal or set KORVANT_PASSWORD" >&2
    exit 1
  fi
  [[ -n "$pw" ]] || { echo "the password must not be empty" >&2; exit 1; }
  hash="$(printf '%s' "$pw" | "$root/build-release/korvant-passwd")"
  unset pw pw2
  (umask 077; printf "PASSWORD_HASH='%s'\n" "$hash" >> .env)
  echo "wrote the password hash to $(pwd)/.env"
fi

exec "$root/build-release/korvant" "$@"
