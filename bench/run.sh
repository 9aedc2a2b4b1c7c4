#!/usr/bin/env bash
# Prints every performance figure of the system in one run, on this machine:
#   - the machine (cores, memory, load) the figures were taken on;
#   - appends through the event log against bare SQLite, the start-up rebuild
#     at 100,000 and 1,000,000 events (time, peak memory), VerifyChain
#     (bench/store_bench);
#   - year-end figures, report render, backup at 100,000 events, balance
#     page (bench/report_bench);
#   - the real server: start-up time and the p50 latency of the events list
#     at 10,000 and 100,000 events, then wrk requests per second for a small
#     fragment and for /api/events with 1,000 events.
# Run it on an otherwise idle machine; it takes about half an hour.
#
# usage: bench/run.sh [--quick] [store|books|server ...]
#   --quick: sizes a tenth, for a smoke run; naming groups runs only those.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

quick=0
if [[ "${1:-}" == "--quick" ]]; then
  quick=1
  shift
fi
groups=" ${*:-store books server} "
want() { [[ "$groups" == *" $1 "* ]]; }
scale() { if ((quick)); then echo $(($1 / 10)); else echo "$1"; fi; }

scripts/install-deps.sh >/dev/null
BUILD_DIR=build-bench scripts/build.sh -DCMAKE_BUILD_TYPE=Release -DKORVANT_BENCH=ON \
  -DKORVANT_TESTS=OFF >/dev/null
bin="$root/build-bench"

work=$(mktemp -d /tmp/korvant-bench-XXXXXX)
server_pid=""
cleanup() {
  [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "== machine"
echo "date:   $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "cpu:    $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
echo "memory: $(free -g | awk '/^Mem:/ {print $2}') GiB"
echo "os:     $(. /etc/os-release && echo "$PRETTY_NAME"), kernel $(uname -r)"
echo "disk:   $(df -h "$work" | awk 'NR==2 {print $1 " (" $2 ")"}')"
echo "sqlite: $(sqlite3 --version | cut -d' ' -f1), compiler: $(c++ --version | head -1)"
echo "load:   $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 min) at the start"
echo

if want store; then
  echo "== store: appends, rebuild, chain check"
  "$bin/bench/store_bench" --dir "$work/store" --appends "$(scale 2000)" \
    --sizes "$(scale 100000),$(scale 1000000)"
  rm -rf "$work/store"
  echo
fi

if want books; then
  echo "== books: year-end figures, report, backup, balance page"
  "$bin/bench/report_bench" --dir "$work/report" --events "$(scale 100000)" --runs 3
  rm -rf "$work/report"
  echo
fi
want server || exit 0

# ---- the real server ----------------------------------------------------------
password=bench
hash=$(echo "$password" | "$bin/korvant-passwd")
port=$((20000 + RANDOM % 20000))
url="http://127.0.0.1:$port"

# start_server DIR: starts korvant in DIR; started_in is the seconds until it answered.
started_in=""
start_server() {
  local t0 t1
  t0=$(date +%s.%N)
  (cd "$1" && exec env PASSWORD_HASH="$hash" "$bin/korvant" -host 127.0.0.1 -port "$port" \
    >server.log 2>&1) &
  server_pid=$!
  until curl -s -o /dev/null "$url/login"; do
    kill -0 "$server_pid" 2>/dev/null || { cat "$1/server.log"; exit 1; }
    sleep 0.02
  done
  t1=$(date +%s.%N)
  started_in=$(echo "$t1 - $t0" | bc)
}
stop_server() {
  kill "$server_pid" && wait "$server_pid" 2>/dev/null || true
  server_pid=""
}
# The session cookie ("name=value") of a fresh login.
login() {
  curl -s -o /dev/null -D - --data-urlencode "password=$password" "$url/login" |
    tr -d '\r' | awk -F'[: ;]+' 'tolower($1) == "set-cookie" {print $2; exit}'
}
# p50 and p90 of N requests to a path, in milliseconds.
latency() {
  local cookie=$1 path=$2 n=$3
  for ((i = 0; i < n; i++)); do
    curl -s -o /dev/null -H "Cookie: $cookie" -w '%{time_total}\n' "$url$path"
  done | sort -n | awk '{t[NR] = $1 * 1000} END {printf "p50 %.1f ms, p90 %.1f ms (%d requests)\n", t[int(NR * 0.5 + 0.5)], t[int(NR * 0.9 + 0.5)], NR}'
}

# during COOKIE WHAT PATH [FORM]: POSTs PATH and, while it runs, asks for a
# small fragment again and again; prints the POST's time and how long the
# fragment took meanwhile (the server must stay responsive).
during() {
  local cookie=$1 what=$2 path=$3 form=${4:-x=1} out="$work/during.txt" bg
  curl -s -o "$work/during.body" -H "Cookie: $cookie" -d "$form" -w '%{http_code} %{time_total}\n' \
    "$url$path" >"$out" &
  bg=$!
  local times=()
  while kill -0 "$bg" 2>/dev/null; do
    times+=("$(curl -s -o /dev/null -H "Cookie: $cookie" -w '%{time_total}' "$url/option/years")")
  done
  wait "$bg"
  read -r code total <"$out"
  printf '%s\n' "${times[@]}" | sort -n | awk -v what="$what" -v code="$code" -v total="$total" \
    '{t[NR] = $1 * 1000} END {printf "%s: %.2f s (HTTP %s); meanwhile GET /option/years p50 %.1f ms, max %.1f ms (%d requests)\n", what, total, code, t[int(NR * 0.5 + 0.5)], t[NR], NR}'
}

echo "== server: start-up and events list"
for n in $(scale 10000) $(scale 100000); do
  dir="$work/server-$n"
  "$bin/bench/make_ledger" --dir "$dir" --events "$n"
  start_server "$dir"
  echo "start-up over $n events (rebuild, year-end, alerts, notes, chain check): $started_in s"
  cookie=$(login)
  bytes=$(curl -s -H "Cookie: $cookie" "$url/api/events" | wc -c)
  echo "GET /api/events with $n events ($((bytes / 1024)) KiB): $(latency "$cookie" /api/events 21)"
  if ((n == $(scale 100000))); then
    during "$cookie" "POST /report/render/yearly over $n events" /report/render/yearly \
      "year=2025" # the generated ledger's last year (bench/ledger.h)
    during "$cookie" "POST /backup of $n events" /backup
  fi
  stop_server
  rm -rf "$dir"
done
echo

echo "== server: requests per second (wrk, 2 threads, 16 connections, 10 s)"
n=$(scale 1000)
dir="$work/server-wrk"
"$bin/bench/make_ledger" --dir "$dir" --events "$n"
start_server "$dir"
cookie=$(login)
for path in /option/years /api/events; do
  what="GET $path"
  [[ $path == /api/events ]] && what="$what with $n events"
  rps=$(wrk -t2 -c16 -d10s -H "Cookie: $cookie" "$url$path" |
    awk '/Requests\/sec/ {r = $2} /Latency/ {l = $2} /Non-2xx/ {e = $0} END {print r " req/s, mean latency " l (e ? ", " e : "")}')
  echo "$what: $rps"
done
stop_server
echo
echo "load:   $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 min) at the end"
