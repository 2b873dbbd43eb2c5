#!/usr/bin/env bash
# The cluster part of scripts/demo.sh --cluster (which installs and builds
# first): three Galera nodes on loopback, 300 bookings, and the node the run
# is connected to killed half-way. The run fails over to the next node,
# says so on standard error, and ends with status 0; every booking is
# stored once, on every node.
#
#   scripts/demo-cluster.sh BUILD_DIR
set -euo pipefail
# shellcheck source=scripts/lib/entry.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/entry.sh"
build=${1:?usage: $0 BUILD_DIR}

step() { printf '\n==> %s\n' "$*"; }

work=$(mktemp -d /tmp/dorvek-demo.XXXXXX)
at_exit rm -rf "$work"
run=''
stop_run() { [[ -z $run ]] || kill "$run" 2>/dev/null || true; }
at_exit stop_run

step "Starting three Galera nodes (about 20 s)"
private_server cluster
node_sql() {  # NODE SQL
  local socket_var="DORVEK_NODE$1_SOCKET"
  mariadb --no-defaults -uroot --socket="${!socket_var}" -N -e "$2"
}
for i in 1 2 3; do
  echo "node $i: port $(eval echo "\$DORVEK_NODE${i}_PORT"), cluster size $(node_sql "$i" "SHOW STATUS LIKE 'wsrep_cluster_size'" | cut -f2)"
done

step "Schema WERK2 and a user for the run (replicated to every node)"
node_sql 1 "CREATE DATABASE WERK2; USE WERK2; SOURCE sql/schema.sql;
            CREATE USER dorvek@'127.0.0.1' IDENTIFIED BY 'Demo-Kennwort';
            GRANT ALL ON WERK2.* TO dorvek@'127.0.0.1';"

hosts="127.0.0.1:$DORVEK_NODE1_PORT,127.0.0.1:$DORVEK_NODE2_PORT,127.0.0.1:$DORVEK_NODE3_PORT"
step "Configuration file with all three nodes in NET8"
printf 'Demo-Kennwort\n' | "$build/tools/dorVek-config" write "$work/dorvek.ini" \
  --host "$hosts" --database WERK2 --user dorvek
"$build/tools/dorVek-config" show "$work/dorvek.ini"

for ((i = 1; i <= 300; i++)); do
  printf '%-20s%08d05.03.200907:00KO   100Halle 1\n' WERK2 "$i"
done >"$work/buchungen.txt"

step "A run of 300 bookings; node 1, which it uses, is killed after the 150th"
"$build/src/app/dorVek" "$work/dorvek.ini" "$work/buchungen.txt" "$work/rzl.txt" TERM-HALLE1 \
  >"$work/out.txt" 2>"$work/err.txt" &
run=$!
until [[ $(grep -c geschrieben "$work/out.txt" || true) -ge 150 ]]; do
  if ! kill -0 "$run" 2>/dev/null; then
    run=''
    echo "the run ended before its 150th booking: $(cat "$work/err.txt")" >&2
    exit 1
  fi
  sleep 0.05
done
kill -9 "$(cat "$DORVEK_NODE1_PID_FILE")"
echo "node 1 killed"
status=0
wait "$run" || status=$?
run=''
echo "exit status: $status"
echo "standard error:"
cat "$work/err.txt"
echo "bookings echoed 'geschrieben': $(grep -c geschrieben "$work/out.txt")"
echo "lines in the recalculation list: $(wc -l <"$work/rzl.txt")"

step "What the remaining nodes hold"
for i in 2 3; do
  echo "node $i: $(node_sql "$i" "SELECT COUNT(*), COUNT(DISTINCT BchPnr) FROM WERK2.Kvn321Bch" |
    awk '{print $1 " rows, " $2 " distinct personnel numbers"}')"
done

step "Stopping the cluster and removing $work and $server_dir"
