#!/usr/bin/env bash
# The cost of a stored booking: runs dorVek on 1,000 new bookings and
# divides the wall time by 1,000 x 15 ms, the rest that precedes every
# insert. Three runs, each into an emptied table. Against the same server,
# in the same run, the floor: 15 ms per booking plus what its insert and
# commit alone cost, sent by the plain client (mariadb) over the same
# kind of connection.
#
#   scripts/bench-run.sh [BUILD_DIR]             a private server, over its socket (default build dir: build)
#   scripts/bench-run.sh --cluster [BUILD_DIR]   a private three-node Galera cluster, over TCP,
#                                                all three nodes in the host setting
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
servers=sandbox-db.sh
if [[ "${1:-}" == "--cluster" ]]; then
  servers=cluster-db.sh
  shift
fi
build=${1:-build}
count=1000
runs=3

scripts/install-deps.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target dorVek dorVek-config >/dev/null

work=$(mktemp -d /tmp/dorvek-bench-run.XXXXXX)
# Not inside $work (mode 0700): the server's OS user must reach it.
db=$(mktemp -d /tmp/dorvek-bench-run-db.XXXXXX)
# On every way out (the end, an error, Ctrl-C, SIGTERM); a second Ctrl-C
# does not cut it short.
cleanup() {
  trap '' INT TERM
  "$root/scripts/$servers" stop "$db" || true
  rm -rf "$work" "$db"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
"scripts/$servers" start "$db" >/dev/null
source "$db/env"
if [[ $servers == cluster-db.sh ]]; then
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

sql -e "CREATE DATABASE BENCH; USE BENCH; SOURCE sql/schema.sql;"
printf '%s\n' "$password" | "$build/tools/dorVek-config" write "$work/dorvek.ini" \
  --host "$host" --database BENCH --user root >/dev/null

# 20 employees with 50 bookings each on one day, one a minute; and the same
# bookings' inserts and commits as the program sends them.
python3 - "$count" "$work/buchungen.txt" "$work/floor.sql" <<'PY'
import sys
count, bookings, floor = int(sys.argv[1]), sys.argv[2], sys.argv[3]
with open(bookings, "w") as b, open(floor, "w") as f:
    f.write("SET AUTOCOMMIT = 0;\n")
    for i in range(count):
        minute = 7 * 60 + i % 50
        pnr, time = "%08d" % (i // 50 + 1), "%02d:%02d" % (minute // 60, minute % 60)
        b.write("BENCH               %s05.03.2009%sKO   0014711-Montage\n" % (pnr, time))
        f.write("INSERT INTO `BENCH`.Kvn321Bch (BchPnr, BchVon, BchUhr,BchFkt,BchFcd, BchTxt,"
                " BchSta, BchDat, BchErf, BchTrm, BchKst)  VALUES ('%s',date_format('2009-03-05',"
                "'%%Y-%%m-%%d'), timestamp('2009-03-05 %s:00'), 'KO   ','001', NULL, 1, now(),"
                " 'KALVORN','','4711-Montage');\nCOMMIT;\n" % (pnr, time))
PY

millis() { echo $(($(date +%s%N) / 1000000)); }
floor_total=0
echo "dorVek, $count bookings, each inserted (ratio: wall time / ($count x 15 ms)):"
for run in $(seq 1 "$runs"); do
  sql -e "TRUNCATE BENCH.Kvn321Bch"
  start=$(millis)
  sql BENCH <"$work/floor.sql"
  plain=$(($(millis) - start))
  floor_total=$((floor_total + plain))
  sql -e "TRUNCATE BENCH.Kvn321Bch"
  start=$(millis)
  status=0
  "$build/src/app/dorVek" "$work/dorvek.ini" "$work/buchungen.txt" "$work/rzl.txt" \
    >/dev/null || status=$?
  wall=$(($(millis) - start))
  stored=$(sql -N -e "SELECT COUNT(*) FROM BENCH.Kvn321Bch")
  if [[ $status -ne 0 || $stored -ne $count ]]; then
    echo "run $run: status $status, $stored of $count bookings stored" >&2
    exit 1
  fi
  awk -v wall="$wall" -v plain="$plain" -v n="$count" -v r="$run" 'BEGIN {
    floor = n * 15 + plain
    printf "run %d: %d ms, ratio %.3f; floor %.0f ms (inserts and commits alone %d ms), ratio %.3f; %.3f ms per booking above the floor\n",
      r, wall, wall / (n * 15), floor, plain, floor / (n * 15), (wall - floor) / n }'
done
