#!/usr/bin/env bash
# What a backlog costs the spool: N one-booking files wait in the inbox
# (half directly, half in a terminal folder), one run of the build's runner
# takes them all against a private server. Each file's time is read off the
# runner's lines ("uebernommen als", stamped as they arrive); per window of
# 500 files (a quarter of N below 2000) the time per file, then min, median
# and max over the windows, and the first and the last window. A runner
# whose cost per file grows with the backlog shows it as a median that
# grows with N, or as a last window slower than the first. Defaults: N =
# 2000 and 20000 (the second takes about a quarter of an hour).
# DORVEK_BENCH_OUTBOX=M leaves M lists in outbox/ before the run, as a
# recalculation that has not taken them would. DORVEK_BENCH_RUNNER times
# another runner built over the same dorVek (a build before a change).
#
#   scripts/bench-spool.sh [BUILD_DIR]
#   DORVEK_BENCH_FILES="500 5000" scripts/bench-spool.sh
#   DORVEK_BENCH_FILES=2000 DORVEK_BENCH_OUTBOX=10000 scripts/bench-spool.sh
set -euo pipefail
# shellcheck source=scripts/lib/entry.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/entry.sh"
build=${1:-build}
sizes=${DORVEK_BENCH_FILES:-2000 20000}
outbox=${DORVEK_BENCH_OUTBOX:-0}

build_tree "$build" dorVek dorVek-config dorvek-run-build
work=$(mktemp -d /tmp/dorvek-bench-spool.XXXXXX)
at_exit rm -rf "$work"
private_server single
mariadb --no-defaults -uroot -e "
  CREATE DATABASE VANTORIUM; USE VANTORIUM; SOURCE sql/schema.sql;
  CREATE DATABASE WERK2; USE WERK2; SOURCE sql/schema.sql;
  CREATE USER bench@localhost IDENTIFIED BY 'bench'; GRANT ALL ON *.* TO bench@localhost;"
printf 'bench\n' | "$build/tools/dorVek-config" write "$work/dorvek.ini" \
  --host localhost --database VANTORIUM --user bench >/dev/null

# Stamps each line with the monotonic clock as it arrives.
stamp() {
  python3 -u -c '
import sys, time
for line in sys.stdin:
    sys.stdout.write("%.6f %s" % (time.monotonic(), line))'
}

runner=${DORVEK_BENCH_RUNNER:-$build/tools/runner/dorvek-run-build}
printf '%-8s %-8s %-8s %-28s %-22s %s\n' files outbox seconds "ms per file (min/median/max)" "first / last window" windows
for n in $sizes; do
  window=$((n < 2000 ? n / 4 : 500))
  spool=$work/spool-$n
  mkdir -p "$spool/inbox/T1" "$spool/outbox"
  # Lists runs published before, their numbers below the counter.
  python3 - "$spool/outbox" "$outbox" <<'EOF'
import sys
for i in range(1, int(sys.argv[2]) + 1):
    with open("%s/rzl-%012d.txt" % (sys.argv[1], i), "w") as f:
        f.write("WERK2,%08d,2009-03-01\n" % i)
EOF
  ((outbox == 0)) || echo $((outbox + 1)) >"$spool/sequence"
  # What was just written goes to disk now, not with the run's first sync.
  sync
  mariadb --no-defaults -uroot -e 'TRUNCATE WERK2.Kvn321Bch'
  python3 - "$spool/inbox" "$n" <<'EOF'
import os, sys
inbox, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    folder = inbox + ("/T1" if i % 2 else "")
    line = "%-20s%08d02.03.200907:00KO   1005200-Lager\n" % ("WERK2", 10000000 + i)
    with open("%s/f%06d.txt" % (folder, i), "w") as f:
        f.write(line)
    t = 1000000000 + i  # oldest first in delivery order
    os.utime("%s/f%06d.txt" % (folder, i), (t, t))
EOF
  start=$(date +%s.%N)
  DORVEK_CONFIG=$work/dorvek.ini DORVEK_SPOOL=$spool DORVEK_TERMINAL=B \
    "$runner" 2>"$work/err-$n" | stamp >"$work/out-$n" ||
    { echo "run with $n files failed: $(cat "$work/err-$n")" >&2; exit 1; }
  end=$(date +%s.%N)
  taken=$(grep -c ' uebernommen als ' "$work/out-$n" || true)
  [[ $taken -eq $n ]] || { echo "$n files delivered, $taken taken" >&2; exit 1; }
  # Per window of $window files, ms per file, in run order; sorted for
  # min, median, max.
  mapfile -t order < <(grep ' uebernommen als ' "$work/out-$n" | awk -v w=$window '
    { t[NR] = $1 }
    END { for (i = w + 1; i <= NR; i += w) printf "%.3f\n", (t[i] - t[i - w]) * 1000 / w }')
  k=${#order[@]}
  ((k > 0)) || { echo "fewer than $((2 * window)) files: no window" >&2; exit 1; }
  mapfile -t per < <(printf '%s\n' "${order[@]}" | sort -n)
  printf '%-8d %-8d %-8s %-28s %-22s %d\n' "$n" "$outbox" "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }')" \
    "${per[0]} / ${per[$(((k - 1) / 2))]} / ${per[$((k - 1))]}" "${order[0]} / ${order[$((k - 1))]}" "$k"
done
