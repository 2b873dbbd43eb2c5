#!/usr/bin/env bash
# The cost of a booking when the database is far away: dorVek stores new
# bookings on a private server over TCP through a relay on 127.0.0.1 that
# holds every byte for half of MS each way (scripts/delay-relay.py, which
# ends by itself). Prints, per run, the time per booking (from the first
# booking's echo to the last one's, so connecting and reading the file are
# left out; and the whole run's wall time per booking) next to the floor
# through the same relay: the 15 ms rest or one round trip, whichever is
# longer, plus one round trip, a round trip being what the plain client
# (mariadb) takes for a SELECT 1 through the relay. Then min, median and
# max of the runs.
#
#   scripts/bench-delay.sh MS [BUILD_DIR]          (default build dir: build)
#   scripts/bench-run.sh --delay MS [BUILD_DIR]    the same
#
# DORVEK_BENCH_RUNS runs (default 5) of DORVEK_BENCH_BOOKINGS bookings
# (default 200: employees of 50 bookings each on one day), each into an
# emptied table.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
if [[ ! "${1:-}" =~ ^[0-9]+$ ]]; then
  echo "usage: $0 MS [BUILD_DIR]" >&2
  exit 2
fi
delay=$1
build=${2:-build}
runs=${DORVEK_BENCH_RUNS:-5}
count=${DORVEK_BENCH_BOOKINGS:-200}

scripts/install-deps.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target dorVek dorVek-config >/dev/null

work=$(mktemp -d /tmp/dorvek-bench-delay.XXXXXX)
# Not inside $work (mode 0700): the server's OS user must reach it.
db=$(mktemp -d /tmp/dorvek-bench-delay-db.XXXXXX)
relay=
cleanup() {
  if [[ -n $relay ]]; then kill "$relay" 2>/dev/null || true; fi
  "$root/scripts/sandbox-db.sh" stop "$db" || true
  rm -rf "$work" "$db"
}
trap cleanup EXIT
scripts/sandbox-db.sh start "$db" >/dev/null
source "$db/env"

# Long enough for every run at twice the expected time, and then some.
seconds=$((120 + runs * count * (2 * delay + 25) * 2 / 1000))
python3 scripts/delay-relay.py "$MYSQL_TCP_PORT" "$work/port" "$delay" "$seconds" &
relay=$!
for _ in $(seq 100); do
  [[ -s $work/port ]] && break
  sleep 0.1
done
port=$(cat "$work/port")

# Setup over the socket, straight to the server; measured through the relay.
sql() { mariadb --no-defaults -uroot "$@"; }
far() { MYSQL_PWD=$DORVEK_SANDBOX_PASSWORD mariadb --no-defaults -uroot -h127.0.0.1 -P"$port" "$@"; }
sql -e "CREATE DATABASE BENCH; USE BENCH; SOURCE sql/schema.sql;"
printf '%s\n' "$DORVEK_SANDBOX_PASSWORD" | "$build/tools/dorVek-config" write "$work/dorvek.ini" \
  --host "127.0.0.1:$port" --database BENCH --user root >/dev/null
python3 - "$count" "$work/bookings.txt" <<'PY'
import sys
count, path = int(sys.argv[1]), sys.argv[2]
with open(path, "w") as b:
    for i in range(count):
        minute = 7 * 60 + i % 50
        b.write("BENCH               %08d05.03.2009%02d:%02dKO   0014711-Montage\n"
                % (i // 50 + 1, minute // 60, minute % 60))
PY

nanos() { date +%s%N; }
# One round trip through the relay, in microseconds: 50 more SELECT 1 in
# one session of the plain client, less one alone; the median of three.
round_trip() {
  local many one start i results=()
  many=$(printf 'SELECT 1;%.0s' $(seq 51))
  for i in 1 2 3; do
    start=$(nanos)
    far -e "SELECT 1" >/dev/null
    one=$(($(nanos) - start))
    start=$(nanos)
    far -e "$many" >/dev/null
    results+=($(((($(nanos) - start) - one) / 50000)))
  done
  printf '%s\n' "${results[@]}" | sort -n | sed -n 2p
}

# One run: the time of each echo "geschrieben" as it comes.
export work
cat >"$work/run.py" <<'PY'
import subprocess, sys, time
program, count = sys.argv[1:5], int(sys.argv[5])
start = time.monotonic()
run = subprocess.Popen(program, stdout=subprocess.PIPE)
echoes = [time.monotonic() for line in run.stdout if line.endswith(b" geschrieben.\n")]
status = run.wait()
wall = time.monotonic() - start
if status != 0 or len(echoes) != count:
    sys.exit("status %d, %d of %d bookings echoed" % (status, len(echoes), count))
print("%.3f %.3f" % ((echoes[-1] - echoes[0]) * 1000 / (count - 1), wall * 1000 / count))
PY

awk -v d="$delay" -v n="$count" 'BEGIN {
  printf "delay %d ms; dorVek, %d bookings per run, each inserted; before each run the round trip\n", d, n
  printf "through the relay (plain client, SELECT 1) and the floor: max(15 ms, round trip) + round trip\n" }'
for run in $(seq 1 "$runs"); do
  # The machine's load moves the relay's time: the floor of each run is
  # measured right before it.
  rt=$(round_trip)
  floor=$(((rt > 15000 ? rt : 15000) + rt))
  sql -e "TRUNCATE BENCH.Kvn321Bch"
  read -r per wall < <(python3 "$work/run.py" "$build/src/app/dorVek" "$work/dorvek.ini" \
    "$work/bookings.txt" "$work/rzl.txt" "$count")
  stored=$(sql -N -e "SELECT COUNT(*) FROM BENCH.Kvn321Bch")
  if [[ $stored -ne $count ]]; then
    echo "run $run: $stored of $count bookings stored" >&2
    exit 1
  fi
  awk -v r="$run" -v p="$per" -v w="$wall" -v f="$floor" -v rt="$rt" 'BEGIN {
    printf "run %d: round trip %.3f ms, floor %.3f ms; %.3f ms per booking, %.3f above the floor (whole run %.3f ms per booking)\n",
      r, rt / 1000, f / 1000, p, p - f / 1000, w
    printf "%.3f %.3f %.3f\n", p - f / 1000, p, rt / 1000 >> (ENVIRON["work"] "/results") }'
done
sort -n "$work/results" | awk -v d="$delay" '
  { above[NR] = $1; per[NR] = $2; rt[NR] = $3 }
  END {
    m = int((NR + 1) / 2)
    printf "delay %d ms: above the floor per booking min %.3f, median %.3f, max %.3f ms (those runs: %.3f, %.3f, %.3f ms per booking; round trip %.3f, %.3f, %.3f ms)\n",
      d, above[1], above[m], above[NR], per[1], per[m], per[NR], rt[1], rt[m], rt[NR] }'
