#!/usr/bin/env bash
# A real transfer, start to finish: installs what is missing, builds, starts
# a throwaway MariaDB server in a temporary directory, loads the tables and
# a few translation rows, writes a configuration file with dorVek-config,
# runs dorVek on examples/buchungen.txt, shows what was stored and listed,
# runs the same file again (nothing is stored twice), and stops the server.
# With --cluster: the same on a three-node Galera cluster, with the node the
# run uses killed half-way; the run goes on on the next one.
#
#   scripts/demo.sh [--cluster]   (as root, or a user with sudo, on Debian 12)
set -euo pipefail
# shellcheck source=scripts/lib/entry.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/entry.sh"
build=${DORVEK_BUILD_DIR:-build}
bookings=examples/buchungen.txt

step() { printf '\n==> %s\n' "$*"; }

step "Installing missing packages (nothing if all are there), building dorVek and dorVek-config"
build_tree "$build" dorVek dorVek-config

if [[ "${1:-}" == "--cluster" ]]; then
  exec scripts/demo-cluster.sh "$build"
fi

work=$(mktemp -d /tmp/dorvek-demo.XXXXXX)
at_exit rm -rf "$work"
step "Starting a private MariaDB server"
private_server single
# The client library honours MYSQL_UNIX_PORT from its env for host
# "localhost": that is how the program finds this server.
sql() { mariadb --no-defaults -uroot --default-character-set=utf8mb4 "$@"; }

step "Loading sql/schema.sql into the schemas VANTORIUM and WERK2, and translation rows"
for schema in VANTORIUM WERK2; do
  sql -e "CREATE DATABASE $schema; USE $schema; SOURCE sql/schema.sql;"
  # Terminals send T01 for an ordinary booking; it is booked as 100.
  sql -e "INSERT INTO $schema.Kvn131FcdUeb (FcdOld, FcdNew) VALUES ('T01', '100')"
done
sql -t -e "SELECT 'VANTORIUM' AS Schema_, FcdOld, FcdNew FROM VANTORIUM.Kvn131FcdUeb
           UNION ALL SELECT 'WERK2', FcdOld, FcdNew FROM WERK2.Kvn131FcdUeb"

step "Writing the configuration file (password from standard input: empty here)"
printf '\n' | "$build/tools/dorVek-config" write "$work/dorvek.ini" \
  --host localhost --database VANTORIUM --user root
cat "$work/dorvek.ini"
"$build/tools/dorVek-config" show "$work/dorvek.ini"

step "The booking file $bookings (Latin-1, shown converted)"
iconv -f LATIN1 -t UTF-8 "$bookings"

transfer() {
  local status=0
  echo "\$ dorVek dorvek.ini $bookings rzl.txt TERM-HALLE1"
  "$build/src/app/dorVek" "$work/dorvek.ini" "$bookings" "$work/rzl.txt" TERM-HALLE1 \
    >"$work/out.txt" || status=$?
  # The program writes Latin-1 bytes (the ü of "Schlüssel", the cost centres).
  iconv -f LATIN1 -t UTF-8 "$work/out.txt"
  echo "exit status: $status"
}

stored() {
  sql -t -e "SELECT 'VANTORIUM' AS Schema_, BchPnr, BchVon, BchUhr, BchFkt, BchFcd, BchTrm, BchKst
             FROM VANTORIUM.Kvn321Bch
             UNION ALL SELECT 'WERK2', BchPnr, BchVon, BchUhr, BchFkt, BchFcd, BchTrm, BchKst
             FROM WERK2.Kvn321Bch ORDER BY 1, 2, 4"
}

step "First run"
transfer
step "Stored rows"
stored
step "The recalculation list rzl.txt"
iconv -f LATIN1 -t UTF-8 "$work/rzl.txt"

step "Second run of the same file: every booking is reported as already stored"
transfer
step "Stored rows (unchanged)"
stored
step "The recalculation list rzl.txt (emptied: nothing new to recalculate)"
iconv -f LATIN1 -t UTF-8 "$work/rzl.txt"

step "Stopping the server and removing $work and $server_dir"
