#!/usr/bin/env bash
# The cost of a stored booking: runs dorVek on 1,000 new bookings and
# divides the wall time by 1,000 x 15 ms, the rest that precedes every
# insert. Two files: 20 employees with 50 bookings each on one day (20
# list lines), and one in which every booking starts a new employee-day
# (1,000 list lines, each synced). Five runs of each, alternating, each
# into an emptied table; then min, median and max. Against the same
# server, in the same run, the floor: 15 ms per booking plus what its
# insert and commit alone cost, sent by the plain client (mariadb) over
# the same kind of connection. And the yardstick: a minimal client
# (bench/minimal_client.c) doing a transfer's least work with dorVek's
# statements and rows, run right before or after dorVek, in turns; both
# timed from the first commit's echo to the last one's, so starting up and
# ending are left out. Per run and as min/median/max, dorVek's time per
# booking above the minimal client's and the ratio of the two.
#
# DORVEK_BENCH_BASELINE=PATH names another build's dorVek: each run then
# times it too, right after this one, so both see the same machine.
#
# With --delay MS the server is far away: a private server over TCP
# through a relay on 127.0.0.1 that holds every byte for half of MS each
# way (tests/relays/delay_relay.py, which ends by itself). Five runs, each
# of dorVek and the minimal client (in turns which first) on 200 new
# bookings and on 400 (employees of 50 bookings each on one day); per
# booking the difference of the two whole runs divided by 200, so
# connecting, reading the file, the first look-up and the end cancel out;
# beside it dorVek's time from the first booking's echo to the last one's.
# The floor through the same relay, measured right before the run: the
# 15 ms rest plus one round trip, a round trip being what the plain client
# takes for a SELECT 1 through the relay.
#
# DORVEK_BENCH_RUNS and DORVEK_BENCH_BOOKINGS change the numbers of runs
# and bookings, in every mode (scripts/check-bench.sh runs each mode small).
#
#   scripts/bench-run.sh [BUILD_DIR]             a private server, over its socket (default build dir: build)
#   scripts/bench-run.sh --cluster [BUILD_DIR]   a private three-node Galera cluster, over TCP,
#                                                all three nodes in the host setting
#   scripts/bench-run.sh --delay MS [BUILD_DIR]  a private server through a relay that adds MS
#                                                to every round trip
set -euo pipefail
# shellcheck source=scripts/lib/entry.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/entry.sh"
servers=single
delay=
case "${1:-}" in
  --cluster)
    servers=cluster
    shift
    ;;
  --delay)
    delay=${2:-}
    if [[ ! $delay =~ ^[0-9]+$ ]]; then
      echo "usage: $0 --delay MS [BUILD_DIR]" >&2
      exit 2
    fi
    shift 2
    ;;
esac
build=${1:-build}
count=1000
[[ -z $delay ]] || count=200
count=${DORVEK_BENCH_BOOKINGS:-$count}
if [[ ! $count =~ ^[0-9]+$ ]] || ((count < 2)); then
  echo "DORVEK_BENCH_BOOKINGS: at least 2, not $count" >&2
  exit 2
fi
runs=${DORVEK_BENCH_RUNS:-5}

build_tree "$build" dorVek dorVek-config

work=$(mktemp -d /tmp/dorvek-bench-run.XXXXXX)
at_exit rm -rf "$work"
relay=
stop_relay() { [[ -z $relay ]] || kill "$relay" 2>/dev/null || true; }
at_exit stop_relay
private_server "$servers"
if [[ $servers == cluster ]]; then
  # The plain client talks to the node the run starts on.
  sql() {
    MYSQL_PWD=$DORVEK_CLUSTER_PASSWORD mariadb --no-defaults -uroot -h127.0.0.1 \
      -P"$DORVEK_NODE1_PORT" "$@"
  }
  host="127.0.0.1:$DORVEK_NODE1_PORT,127.0.0.1:$DORVEK_NODE2_PORT,127.0.0.1:$DORVEK_NODE3_PORT"
  password=$DORVEK_CLUSTER_PASSWORD
else
  sql() { mariadb --no-defaults -uroot "$@"; }
  host=localhost
  password=
fi

# The --delay bench: everything through the relay, the floor before each run.
bench_far() {
  # Long enough for every run at twice the expected time, and then some.
  seconds=$((120 + runs * count * 6 * (delay + 25) * 2 / 1000))
  python3 tests/relays/delay_relay.py "$MYSQL_TCP_PORT" "$work/port" "$delay" "$seconds" &
  relay=$!
  for _ in $(seq 100); do
    [[ -s $work/port ]] && break
    sleep 0.1
  done
  port=$(cat "$work/port")

  # The run and the floor through the relay; the rest straight to the server.
  far() { MYSQL_PWD=$DORVEK_SANDBOX_PASSWORD mariadb --no-defaults -uroot -h127.0.0.1 -P"$port" "$@"; }
  printf '%s\n' "$DORVEK_SANDBOX_PASSWORD" | "$build/tools/dorVek-config" write "$work/far.ini" \
    --host "127.0.0.1:$port" --database BENCH --user root >/dev/null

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

  awk -v d="$delay" -v n="$count" 'BEGIN {
    printf "delay %d ms; dorVek and the minimal client on %d and %d bookings, each inserted; per booking: (whole run of %d - whole run of %d) / %d;\n", d, n, 2 * n, 2 * n, n, n
    printf "before each run the round trip through the relay (plain client, SELECT 1) and the floor: 15 ms + round trip\n" }'
  # COUNT COMMAND...: one run into an emptied table; sets per (first to
  # last echo, per booking) and total (the whole run, ms).
  far_run() {
    local n=$1 stored
    shift
    sql -e "TRUNCATE BENCH.Kvn321Bch"
    read -r per total < <(python3 "$work/run.py" "$n" "$@")
    total=$(awk -v w="$total" -v n="$n" 'BEGIN { printf "%.3f", w * n }')
    stored=$(sql -N -e "SELECT COUNT(*) FROM BENCH.Kvn321Bch")
    if [[ $stored -ne $n ]]; then
      echo "run $run: $*: $stored of $n bookings stored" >&2
      exit 1
    fi
  }
  # WHO: both runs of dorVek or of the minimal client; sets pair_echoes
  # (first to last echo on the shorter file) and pair_per (the difference).
  far_pair() {
    local who=$1 file n total_n
    for file in grouped grouped2; do
      n=$count
      [[ $file == grouped ]] || n=$((2 * count))
      if [[ $who == dorVek ]]; then
        far_run "$n" "$build/src/app/dorVek" "$work/far.ini" "$work/$file.txt" "$work/rzl.txt"
      else
        far_run "$n" env MYSQL_PWD="$DORVEK_SANDBOX_PASSWORD" "$build/bench/dorvek_minimal_client" \
          127.0.0.1 "$port" BENCH "$work/$file.txt" "$work/minimal-rzl.txt"
      fi
      if [[ $file == grouped ]]; then
        total_n=$total
        pair_echoes=$per
      fi
    done
    pair_per=$(awk -v a="$total_n" -v b="$total" -v n="$count" 'BEGIN { printf "%.3f", (b - a) / n }')
  }
  for run in $(seq 1 "$runs"); do
    # The machine's load moves the relay's time: the floor of each run is
    # measured right before it.
    rt=$(round_trip)
    floor=$((15000 + rt))
    order=(dorVek minimal)
    ((run % 2)) || order=(minimal dorVek)
    for who in "${order[@]}"; do
      far_pair "$who"
      if [[ $who == dorVek ]]; then
        dorvek_per=$pair_per
        dorvek_echoes=$pair_echoes
      else
        minimal_per=$pair_per
      fi
    done
    awk -v r="$run" -v d="$dorvek_per" -v m="$minimal_per" -v e="$dorvek_echoes" -v f="$floor" -v rt="$rt" 'BEGIN {
      f /= 1000
      printf "run %d: round trip %.3f ms, floor %.3f ms; per booking dorVek %.3f ms (%+.3f above the floor; first to last echo %.3f), minimal client %.3f ms (%+.3f); dorVek %+.3f above it\n",
        r, rt / 1000, f, d, d - f, e, m, m - f, d - m
      printf "%.3f %.3f %.3f %.3f %.3f\n", d - f, m - f, d - m, d, rt / 1000 >> (ENVIRON["work"] "/results") }'
  done
  for column in 1 2 3; do
    sort -n -k"$column" "$work/results" | awk -v d="$delay" -v c="$column" '
      { v[NR] = $c; per[NR] = $4; rt[NR] = $5 }
      END {
        m = int((NR + 1) / 2)
        what = c == 1 ? "dorVek above the floor" : c == 2 ? "minimal client above the floor" : "dorVek above the minimal client"
        printf "delay %d ms: %s per booking: min %.3f, median %.3f, max %.3f ms (those runs: dorVek %.3f, %.3f, %.3f ms per booking; round trip %.3f, %.3f, %.3f ms)\n",
          d, what, v[1], v[m], v[NR], per[1], per[m], per[NR], rt[1], rt[m], rt[NR] }'
  done
}

sql -e "CREATE DATABASE BENCH; USE BENCH; SOURCE sql/schema.sql;"
printf '%s\n' "$password" | "$build/tools/dorVek-config" write "$work/dorvek.ini" \
  --host "$host" --database BENCH --user root >/dev/null

# The two files and, for each, the same bookings' inserts and commits as
# the program sends them.
python3 - "$count" "$work" <<'PY'
import sys
count, work = int(sys.argv[1]), sys.argv[2]
def write(name, booking_of, count=count):
    with open("%s/%s.txt" % (work, name), "w") as b, open("%s/%s.sql" % (work, name), "w") as f:
        f.write("SET AUTOCOMMIT = 0;\n")
        for i in range(count):
            pnr, day, time = booking_of(i)
            b.write("BENCH               %s%s.03.2009%sKO   0014711-Montage\n" % (pnr, day, time))
            f.write("INSERT INTO `BENCH`.Kvn321Bch (BchPnr, BchVon, BchUhr,BchFkt,BchFcd, BchTxt,"
                    " BchSta, BchDat, BchErf, BchTrm, BchKst)  VALUES ('%s',date_format('2009-03-%s',"
                    "'%%Y-%%m-%%d'), timestamp('2009-03-%s %s:00'), 'KO   ','001', NULL, 1, now(),"
                    " 'KALVORN','','4711-Montage');\nCOMMIT;\n" % (pnr, day, day, time))
def grouped(i):
    minute = 7 * 60 + i % 50
    return "%08d" % (i // 50 + 1), "05", "%02d:%02d" % (minute // 60, minute % 60)
def every_day_new(i):
    return "%08d" % (i + 1), "05", "07:00"
write("grouped", grouped)
write("days", every_day_new)
write("grouped2", grouped, 2 * count)  # for --delay
PY

# COUNT PROGRAM ARGS...: runs it and prints the time per booking from the
# first echo "geschrieben" to the last (start-up and end left out), then
# the whole run's, in ms.
cat >"$work/run.py" <<'PY'
import subprocess, sys, time
count, program = int(sys.argv[1]), sys.argv[2:]
start = time.monotonic()
run = subprocess.Popen(program, stdout=subprocess.PIPE)
echoes = [time.monotonic() for line in run.stdout if line.endswith(b" geschrieben.\n")]
status = run.wait()
wall = time.monotonic() - start
if status != 0 or len(echoes) != count:
    sys.exit("status %d, %d of %d bookings echoed" % (status, len(echoes), count))
print("%.3f %.3f" % ((echoes[-1] - echoes[0]) * 1000 / (count - 1), wall * 1000 / count))
PY
export work

if [[ -n $delay ]]; then
  cmake --build "$build" -j2 --target dorvek_minimal_client >/dev/null
  bench_far
  exit
fi

millis() { echo $(($(date +%s%N) / 1000000)); }
# FILE RUN PROGRAM...: one run into an emptied table, timed by run.py;
# sets per (first to last commit, per booking) and wall (the whole run, ms).
timed_run() {
  local file=$1 run=$2 timing status=0 stored
  shift 2
  sql -e "TRUNCATE BENCH.Kvn321Bch"
  timing=$(python3 "$work/run.py" "$count" "$@") || status=$?
  stored=$(sql -N -e "SELECT COUNT(*) FROM BENCH.Kvn321Bch")
  if [[ $status -ne 0 || $stored -ne $count ]]; then
    echo "$file run $run: $1: status $status, $stored of $count bookings stored" >&2
    exit 1
  fi
  read -r per wall <<<"$timing"
  wall=$(awk -v w="$wall" -v n="$count" 'BEGIN { printf "%d", w * n }')
}

# FILE RUN [PROGRAM LABEL [BETWEEN]]: one floor and one dorVek run, with
# the command BETWEEN FILE RUN between them; appends "ratio above" to
# LABEL.results.
measure() {
  local file=$1 run=$2 program=${3:-$build/src/app/dorVek} label=${4:-$1} between=${5:-} start plain
  sql -e "TRUNCATE BENCH.Kvn321Bch"
  start=$(millis)
  sql BENCH <"$work/$file.sql"
  plain=$(($(millis) - start))
  if [[ -n $between ]]; then "$between" "$file" "$run"; fi
  timed_run "$file" "$run" "$program" "$work/dorvek.ini" "$work/$file.txt" "$work/rzl.txt"
  awk -v wall="$wall" -v plain="$plain" -v n="$count" -v r="$run" -v f="$label" 'BEGIN {
    floor = n * 15 + plain
    printf "%-16s run %d: %d ms, ratio %.3f; floor %.0f ms (inserts and commits alone %d ms), ratio %.3f; %.3f ms per booking above the floor\n",
      f, r, wall, wall / (n * 15), floor, plain, floor / (n * 15), (wall - floor) / n
    printf "%.4f %.4f\n", wall / (n * 15), (wall - floor) / n >> (ENVIRON["work"] "/" f ".results") }'
}

# Beside a minimal client: bench/minimal_client.c does what a transfer
# must and no more (the rest from each commit's answer, one look-up and
# the list line inside it, INSERT and COMMIT sent together), with the same
# statements and rows, against the same server. Both timed from the first
# commit to the last, so connecting and reading are left out; in each run
# the two go one right after the other, in turns which first.
cmake --build "$build" -j2 --target dorvek_minimal_client >/dev/null
if [[ $servers == cluster ]]; then
  minimal_at=(127.0.0.1 "$DORVEK_NODE1_PORT")
else
  minimal_at=(localhost 0)
fi
# FILE RUN: sets mine, the minimal client's time per booking.
minimal() {
  MYSQL_PWD=$password timed_run "$1" "$2" "$build/bench/dorvek_minimal_client" \
    "${minimal_at[@]}" BENCH "$work/$1.txt" "$work/minimal-rzl.txt"
  mine=$per
}
# FILE RUN: the floor, then dorVek and the minimal client in turns which
# first (the floor's burst of commits leaves the servers busy for a while
# after it); appends "above dorVek minimal" (ms per booking) to
# FILE.minimal.
beside_minimal() {
  local file=$1 run=$2 theirs
  if ((run % 2)); then
    measure "$file" "$run" "$build/src/app/dorVek" "$file" minimal
    theirs=$per
  else
    measure "$file" "$run"
    theirs=$per
    minimal "$file" "$run"
  fi
  awk -v d="$theirs" -v m="$mine" -v r="$run" -v f="$file" 'BEGIN {
    printf "%-16s run %d: first to last commit, per booking: dorVek %.3f ms, minimal client %.3f ms: %+.3f ms, ratio %.4f\n",
      f, r, d, m, d - m, d / m
    printf "%.4f %.4f %.4f\n", d - m, d, m >> (ENVIRON["work"] "/" f ".minimal") }'
}
minimal_summary() {
  local file
  for file in grouped days; do
    sort -n "$work/$file.minimal" | awk -v f="$file" '
      { above[NR] = $1; d[NR] = $2; m[NR] = $3 }
      END {
        i = int((NR + 1) / 2)
        printf "%-16s dorVek above the minimal client per booking: min %.3f, median %.3f, max %.3f ms (ratio %.4f, %.4f, %.4f; those runs: dorVek %.3f, %.3f, %.3f, minimal client %.3f, %.3f, %.3f ms)\n",
          f, above[1], above[i], above[NR], d[1] / m[1], d[i] / m[i], d[NR] / m[NR],
          d[1], d[i], d[NR], m[1], m[i], m[NR] }'
  done
}

export work
echo "dorVek, $count bookings, each inserted (ratio: wall time / ($count x 15 ms));"
echo "grouped: employee-days of 50 bookings; days: every booking a new employee-day, each listed"
labels=(grouped days)
[[ -n ${DORVEK_BENCH_BASELINE:-} ]] && labels+=(grouped-baseline days-baseline)
for run in $(seq 1 "$runs"); do
  for file in grouped days; do
    beside_minimal "$file" "$run"
    if [[ -n ${DORVEK_BENCH_BASELINE:-} ]]; then
      measure "$file" "$run" "$DORVEK_BENCH_BASELINE" "$file-baseline"
    fi
  done
done
for file in "${labels[@]}"; do
  sort -n -k2 "$work/$file.results" | awk -v f="$file" '
    { ratio[NR] = $1; above[NR] = $2 }
    END {
      m = int((NR + 1) / 2)
      printf "%-16s above the floor per booking: min %.3f, median %.3f, max %.3f ms (ratio of that run %.3f, %.3f, %.3f)\n",
        f, above[1], above[m], above[NR], ratio[1], ratio[m], ratio[NR] }'
done
minimal_summary
