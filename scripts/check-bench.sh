#!/usr/bin/env bash
# Every bench command that docs/performance.md names, each run small
# (bench-table.sh as it is): each must still run to its summary. A bench
# that no longer runs would otherwise show only when someone next
# measures. The figures themselves are measurements and are not checked.
#
#   scripts/check-bench.sh [BUILD_DIR]
set -euo pipefail
# shellcheck source=scripts/lib/entry.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/entry.sh"
build=${1:-build}
out=$(mktemp /tmp/dorvek-check-bench.XXXXXX)
at_exit rm -f "$out"

# PATTERN COMMAND...: runs it; it must end with status 0 and print a line
# matching PATTERN.
check() {
  local pattern=$1
  shift
  echo "check-bench: $*" >&2
  if ! "$@" >"$out" 2>&1; then
    cat "$out" >&2
    echo "check-bench: $* failed" >&2
    exit 1
  fi
  if ! grep -q -- "$pattern" "$out"; then
    cat "$out" >&2
    echo "check-bench: $*: no line matching '$pattern'" >&2
    exit 1
  fi
}

export DORVEK_BENCH_RUNS=2 DORVEK_BENCH_BOOKINGS=20
beside='^days .* dorVek above the minimal client per booking: min '
check "$beside" scripts/bench-run.sh "$build"
check "$beside" scripts/bench-run.sh --cluster "$build"
check '^delay 0 ms: dorVek above the minimal client per booking: min ' scripts/bench-run.sh --delay 0 "$build"
# Three windows of the spool's bench: a quarter of N each below 2,000 files.
DORVEK_BENCH_FILES=200 check '^200 ' scripts/bench-spool.sh "$build"
# Its own build in build/; its file of 1,000,000 bookings made anew and
# removed afterwards. About 15 s.
table=$(mktemp -u /tmp/dorvek-check-bench-table.XXXXXX)
at_exit rm -f "$table"
DORVEK_BENCH_FILE=$table check '^ratio: ' scripts/bench-table.sh
echo "check-bench: every bench ran to its summary" >&2
