#!/usr/bin/env bash
# The package where it runs: Debian 12 booted with systemd as PID 1 in
# systemd-nspawn, MariaDB beside it, the package installed. The operator's
# steps are taken from the documentation (the block between the markers
# <!-- operator-steps --> and <!-- /operator-steps -->) and run as written;
# then a table of cases through systemctl and journalctl. Needs root.
#
#   scripts/check-service.sh              build the package, then check it
#   scripts/check-service.sh --no-build   check dist/dorvek_*.deb as it is
#   scripts/check-service.sh ... CASE...  the operator's steps, then only these cases
#
# The container's root (debootstrap, MariaDB, the package's dependencies) is
# kept in DORVEK_SERVICE_ROOT (/var/cache/dorvek-service-root) and made
# again when missing or when the packages it needs change; each run boots a
# copy of it of its own, removed at the end.
set -euo pipefail
# shellcheck source=scripts/lib/entry.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/entry.sh"
# shellcheck source=scripts/lib/service-root.sh
source scripts/lib/service-root.sh
# shellcheck source=scripts/lib/service-container.sh
source scripts/lib/service-container.sh

fail() {
  echo "service check: $*" >&2
  exit 1
}
note() { echo "service check: $*"; }

build=yes
if [[ ${1:-} == --no-build ]]; then
  build=no
  shift
fi
only=("$@")
started=$SECONDS

export DEBIAN_FRONTEND=noninteractive
needed=()
for p in systemd-container debootstrap; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || needed+=("$p")
done
if ((${#needed[@]})); then
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${needed[@]}" >/dev/null
fi

if [[ $build == yes ]]; then
  flock /tmp/dorvek-system.lock scripts/package.sh >/dev/null
fi
debs=(dist/dorvek_*.deb)
[[ -f ${debs[0]} && ${#debs[@]} -eq 1 ]] || fail "not one package in dist/: ${debs[*]}"
deb=${debs[0]}

# --- The operator's steps, from the one document that holds the markers.
mapfile -t guides < <(grep -l -x -e '<!-- operator-steps -->' README.md docs/*.md 2>/dev/null || true)
((${#guides[@]} == 1)) || fail "the operator's steps: markers in ${#guides[@]} documents (${guides[*]}), not one"
steps=$(awk '/^<!-- operator-steps -->$/ { on = 1; next } /^<!-- \/operator-steps -->$/ { on = 0 } on' "${guides[0]}")
[[ $(grep -c '^```' <<<"$steps") == 2 && $(head -1 <<<"$steps") == '```sh' ]] ||
  fail "the operator's steps in ${guides[0]}: the markers hold not one sh block"
steps=$(sed '/^```/d' <<<"$steps")
# The steps up to the one that looks at the result run first; the look
# comes once the file is through ("Seconds later").
steps_deliver=$(sed '/^# 5\./,$d' <<<"$steps")
steps_look=$(sed -n '/^# 5\./,$p' <<<"$steps")
[[ -n $steps_look ]] || fail "the operator's steps in ${guides[0]}: no step 5"

# --- The root: the packages MariaDB, the exporter, the operator's tools
# and whatever the package depends on.
wanted=(systemd systemd-sysv dbus adduser curl mariadb-server prometheus-node-exporter)
# Of alternatives the first, as apt would choose.
mapfile -t -O ${#wanted[@]} wanted < <(dpkg-deb -f "$deb" Depends | tr ',' '\n' | awk '{ print $1 }' | sort -u)
root_dir=${DORVEK_SERVICE_ROOT:-/var/cache/dorvek-service-root}
mkdir -p "$(dirname "$root_dir")"
work=$(mktemp -d /var/tmp/dorvek-service.XXXXXX)
at_exit rm -rf "$work"
# Exclusive to make the root anew, shared while it is copied: each run
# boots a copy of its own, which a reboot keeps.
exec {root_lock}>"$root_dir.lock"
flock "$root_lock"
service_root "$root_dir" "${wanted[@]}"
flock -s "$root_lock"
cp -a --reflink=auto "$root_dir" "$work/root"
flock -u "$root_lock"
note "root ready after $((SECONDS - started)) s"
at_exit ct_stop
ct_boot "$work/root" "$work/console.log"
note "container booted after $((SECONDS - started)) s"

spool=/var/spool/dorvek
password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')

# SECONDS WHAT COMMAND...: until COMMAND succeeds, at most SECONDS.
wait_until() {
  local limit=$1 what=$2 t
  shift 2
  for ((t = 0; t < limit * 4; t++)); do
    "$@" && return 0
    sleep 0.25
  done
  fail "$what: not within $limit s"
}
# Nothing waits in the inbox (hidden names aside) nor in work/, and no run
# is going.
settled() {
  [[ -z $(ct find "$spool/inbox" "$spool/work" -mindepth 1 ! -type d ! -name '.*') &&
     -z $(ct find "$spool/work" -mindepth 1 -maxdepth 1) ]] && run_ended
}
run_ended() { ! unit_is dorvek.service activating; }
watcher_up() { unit_is dorvek-watch.service active; }
settle() {
  wait_until "${1:-120}" "every file transferred" settled
}
in_done() { [[ -n $(ct find "$spool/done" -name "$1") ]]; }
# UNIT STATE: systemctl is-active says STATE.
unit_is() { [[ $(ct systemctl is-active "$1") == "$2" ]]; }
sql() { ct mariadb -N -B -e "$1"; }
# SCHEMA FIRST COUNT [HH:MM]: one booking per person FIRST.. on 04.03.2009,
# at the time given or one of the person's own.
bookings() {
  awk -v s="$1" -v f="$2" -v n="$3" -v at="${4:-}" 'BEGIN {
    for (p = f; p < f + n; p++) {
      t = at != "" ? at : sprintf("%02d:%02d", int(p / 60) % 24, p % 60)
      printf "%-20s%08d04.03.2009%sKO   100Lager\n", s, p, t
    } }'
}
# Stored bookings of persons FIRST..FIRST+COUNT-1 in WERK2 [with terminal].
stored() {
  sql "SELECT COUNT(*) FROM WERK2.Kvn321Bch WHERE BchPnr BETWEEN '$(printf %08d "$1")'
       AND '$(printf %08d $(($1 + $2 - 1)))'${3:+ AND BchTrm = '$3'}"
}
# FIRST COUNT: some of them stored.
storing() { (($(stored "$1" "$2") > 0)); }
# DIR NAME: stdin delivered by the collector as the README says: written
# under a hidden name, then renamed.
deliver() {
  ct runuser -u collector -- sh -c 'cat >"$1/.$2" && mv "$1/.$2" "$1/$2"' sh "$1" "$2"
}
# FIRST COUNT: the persons of the lists in outbox/ in that range, once each.
listed() {
  ct sh -c "cat $spool/outbox/rzl-*.txt 2>/dev/null" | awk -F, -v f="$1" -v n="$2" '
    { p = $2 + 0 } p >= f && p < f + n && !seen[p]++ { c++ } END { print c + 0 }'
}
take_lists() { ct sh -c "rm -f $spool/outbox/rzl-*.txt"; }
since() { ct date '+%Y-%m-%d %H:%M:%S'; }
journal() { ct journalctl -q -o cat -u dorvek-watch.service -u dorvek.service --since "$@"; }

# --- The container: the package copied in and installed, the server with
# the schemas and the operator's account, the neighbours' users. The
# configuration's host resolves to the container's loopback.
ct sh -c 'cat >/root/dorvek.deb' <"$deb"
ct apt-get install -y -qq /root/dorvek.deb >/dev/null || fail "the package does not install"
wait_until 120 "MariaDB started at boot" unit_is mariadb.service active
ct_sh "
  echo '127.0.0.1 db1.example.org' >>/etc/hosts
  mariadb -e \"
    CREATE DATABASE VANTORIUM; USE VANTORIUM; SOURCE /usr/share/doc/dorvek/schema.sql;
    CREATE DATABASE WERK2; USE WERK2; SOURCE /usr/share/doc/dorvek/schema.sql;
    CREATE USER kalvorn@localhost IDENTIFIED BY '$password';
    CREATE USER kalvorn@'127.0.0.1' IDENTIFIED BY '$password';
    GRANT ALL ON VANTORIUM.* TO kalvorn@localhost; GRANT ALL ON WERK2.* TO kalvorn@localhost;
    GRANT ALL ON VANTORIUM.* TO kalvorn@'127.0.0.1'; GRANT ALL ON WERK2.* TO kalvorn@'127.0.0.1';\"
  for user in collector recalc; do
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin \$user
  done
  install -d -m 0755 /srv/operator
  zcat -f /usr/share/doc/dorvek/buchungen.txt* >/srv/operator/buchungen.txt"

# What the steps leave to the operator: the password, the editor's change
# (files directly in inbox/ get the terminal CI), the recalculation.
operator_env="cd /srv/operator
PASSWORD='$password'
editor() { sed -i 's/^DORVEK_TERMINAL=\$/DORVEK_TERMINAL=CI/' \"\$1\"; }
recalculate() { cat -- \"\$1\" >>/srv/operator/recalculated.txt; }
"
ct_sh "$operator_env$steps_deliver" >"$work/steps.out" 2>&1 ||
  fail "the operator's steps 1-4 failed: $(cat "$work/steps.out")"
wait_until 60 "the operator's file in done/" in_done buchungen-0815.txt
settle
ct_sh "$operator_env$steps_look" >"$work/look.out" 2>&1 || fail "the operator's steps 5-6 failed: $(cat "$work/look.out")"
grep -q '^.* dorVek\[[0-9]*\]: dorVek: Fertig\.$' "$work/look.out" || fail "journalctl shows no report of the run: $(cat "$work/look.out")"
grep -q 'buchungen-0815.txt' "$work/look.out" || fail "ls -R shows no file in done/"
[[ -z $(ct find "$spool/outbox" -type f) && -n $(ct cat /srv/operator/recalculated.txt) ]] ||
  fail "the recalculation did not take the list"
[[ $(sql "SELECT (SELECT COUNT(*) FROM VANTORIUM.Kvn321Bch WHERE BchTrm = 'T1')
              + (SELECT COUNT(*) FROM WERK2.Kvn321Bch WHERE BchTrm = 'T1')") == \
   $(ct_sh 'wc -l </srv/operator/buchungen.txt') ]] ||
  fail "not every booking of the operator's file stored with terminal T1"
note "the operator's steps: passed after $((SECONDS - started)) s"
# From here on only the watcher starts runs, unless a case says otherwise.
ct systemctl stop dorvek.timer

# --- The cases. Persons (and so booking numbers) are each case's own,
# apart from the sample file's (1001, 1002, 2001).

case_path() {
  bookings WERK2 1100 3 | deliver "$spool/inbox" direct.txt
  wait_until 60 "a file in inbox/" in_done direct.txt
  settle
  [[ $(stored 1100 3 CI) == 3 ]] || fail "path: the file in inbox/ is not stored with terminal CI"
  # A terminal added while the watcher runs, and one a collector made.
  ct dorVek-spool add-terminal T2 >/dev/null
  bookings WERK2 1110 3 | deliver "$spool/inbox/T2" later.txt
  wait_until 60 "a file in a terminal folder added later" in_done later.txt
  settle
  [[ $(stored 1110 3 T2) == 3 ]] || fail "path: the file in inbox/T2 is not stored with terminal T2"
  ct runuser -u collector -- mkdir -m 2770 "$spool/inbox/T3"
  bookings WERK2 1120 3 | deliver "$spool/inbox/T3" own.txt
  wait_until 60 "a file in a folder a collector made" in_done own.txt
  settle
  [[ $(stored 1120 3 T3) == 3 ]] || fail "path: the file in inbox/T3 is not stored with terminal T3"
}

case_bounds() {
  local unit shown exposure
  for unit in dorvek.service dorvek-watch.service; do
    shown=$(ct systemctl show "$unit" -p MemoryMax -p TasksMax -p LimitCORE)
    [[ $shown == *MemoryMax=268435456* && $shown == *TasksMax=8* && $shown == *LimitCORE=0* ]] ||
      fail "bounds: systemd does not apply them to $unit: $shown"
    exposure=$(ct systemd-analyze security --no-pager "$unit" |
      sed -n "s/.*Overall exposure level for $unit: \([0-9.]*\).*/\1/p")
    [[ -n $exposure ]] && awk -v e="$exposure" 'BEGIN { exit !(e <= 1.2) }' ||
      fail "bounds: the exposure of $unit is ${exposure:-not shown}, more than 1.2"
  done
  # The watcher idle: asleep in the kernel, a few MiB.
  settle
  shown=$(ct systemctl show dorvek-watch.service -p MemoryCurrent -p MainPID)
  local pid=${shown#*MainPID=} memory=${shown#*MemoryCurrent=}
  pid=${pid%%$'\n'*} memory=${memory%%$'\n'*}
  [[ $(ct cat "/proc/$pid/stat" | awk '{ print $3 }') == S ]] || fail "bounds: the idle watcher is not asleep"
  [[ $memory == '[not set]' ]] || ((memory < 32 * 1024 * 1024)) || fail "bounds: the idle watcher holds $memory bytes"
}

# A failed watcher leaves the rest to the timer: no use waiting.
burst_done() {
  [[ $(ct systemctl show -P ActiveState dorvek-watch.service) != failed ]] ||
    fail "burst: dorvek-watch.service failed: $(ct systemctl show -P Result dorvek-watch.service)"
  settled
}
# A collector staging a batch: 300 files written under hidden names within
# a few seconds (hidden names wake nothing); then 200 of them renamed into
# place at once, 100 left staged.
case_burst() {
  local before
  before=$(ct find "$spool/done" -type f | wc -l)
  ct runuser -u collector -- bash -c '
    dir() { if ((i % 2)); then echo '"$spool"'/inbox/T1; else echo '"$spool"'/inbox; fi; }
    for ((i = 0; i < 300; i++)); do
      printf "%-20s%08d04.03.2009%02d:%02dKO   100Lager\n" WERK2 $((3000 + i)) $((i / 60 % 24)) $((i % 60)) >"$(dir)/.b$i"
      sleep 0.01
    done
    for ((i = 0; i < 300; i++)); do
      ((i % 3)) && mv "$(dir)/.b$i" "$(dir)/b$i.txt"
    done'
  wait_until 600 "every delivery of the burst transferred" burst_done
  [[ $(ct systemctl show -P ActiveState dorvek-watch.service) == active &&
     $(ct systemctl show -P NRestarts dorvek-watch.service) == 0 ]] ||
    fail "burst: dorvek-watch.service is $(ct systemctl show -P ActiveState dorvek-watch.service), restarted $(
      ct systemctl show -P NRestarts dorvek-watch.service) times"
  [[ $(stored 3000 300) == 200 && $(($(ct find "$spool/done" -type f | wc -l) - before)) == 200 ]] ||
    fail "burst: $(stored 3000 300) of 200 bookings stored"
  [[ $(ct find "$spool/inbox" -name '.b*' | wc -l) == 100 ]] || fail "burst: staged files were taken"
  ct find "$spool/inbox" -name '.b*' -delete
}

# A stop in the middle of a long file.
case_stop() {
  local n cg found=0
  take_lists
  bookings WERK2 5000 1000 | deliver "$spool/inbox/T1" long.txt
  wait_until 60 "a run storing the long file" storing 5000 1000
  # The bounds as the kernel holds them for the running service (v2 or v1).
  for cg in /sys/fs/cgroup/system.slice/dorvek.service/{memory.max,pids.max} \
    /sys/fs/cgroup/{memory/system.slice/dorvek.service/memory.limit_in_bytes,pids/system.slice/dorvek.service/pids.max}; do
    ct test -f "$cg" || continue
    [[ $(ct cat "$cg") =~ ^(268435456|8)$ ]] || fail "stop: $cg holds $(ct cat "$cg")"
    found=$((found + 1))
  done
  ((found == 2)) || note "stop: the container sees $found of the service's two cgroup bounds"
  ct systemctl stop dorvek-watch.service
  [[ $(ct systemctl show -P ActiveState dorvek-watch.service) == inactive ]] ||
    fail "stop: the watcher is $(ct systemctl show -P ActiveState dorvek-watch.service) after the stop"
  n=$(stored 5000 1000)
  ((n > 0 && n < 1000)) || fail "stop: $n bookings stored when stopped, not part of 1000"
  [[ -n $(ct find "$spool/work" -name long.txt) ]] || fail "stop: the file is not left claimed"
  [[ $(listed 5000 1000) == "$n" ]] || fail "stop: $n stored, $(listed 5000 1000) listed"
  ct systemctl start dorvek-watch.service
  settle
  in_done long.txt || fail "stop: the next start did not complete the file"
  [[ $(stored 5000 1000) == 1000 && $(listed 5000 1000) == 1000 ]] ||
    fail "stop: after the next start $(stored 5000 1000) stored, $(listed 5000 1000) listed of 1000"
  take_lists
}

# stop: the server and its socket units, so nothing starts it again; start.
server() {
  if [[ $1 == stop ]]; then
    ct systemctl stop mariadb.socket mariadb-extra.socket mariadb.service
  else
    ct systemctl start mariadb.service
  fi
}
# NAME: claimed and waiting in work/.
in_work() { [[ -n $(ct find "$spool/work" -name "$1") ]]; }
# The reason at warning priority since FROM, the report not.
warned_since() {
  journal "$1" -p warning >"$work/warning.out"
  grep -q '^dorVek: ' "$work/warning.out" ||
    fail "server: journalctl -p warning shows no reason: $(cat "$work/warning.out")"
  ! grep -q 'dorvek-run: Datei\|geschrieben' "$work/warning.out" || fail "server: the report is at warning too"
}
now() { date +%s.%N; }
# FROM [TO]: seconds between two of now()'s stamps, to the ms.
took() { awk -v a="$1" -v b="${2:-$(now)}" 'BEGIN { printf "%.3f", b - a }'; }

case_server() {
  local from back waited
  # The watcher: the file taken at once, tried again until the server
  # answers, done within 2 s of it answering.
  from=$(since)
  server stop
  bookings WERK2 7000 3 | deliver "$spool/inbox/T1" down.txt
  wait_until 10 "the delivery taken while the server is down" in_work down.txt
  sleep 3
  in_work down.txt && watcher_up || fail "server: the file did not wait claimed with the watcher up"
  warned_since "$from"
  server start
  back=$(now)
  wait_until 10 "the waiting file once the server is back" in_done down.txt
  waited=$(took "$back")
  note "server: done $waited s after the server answered again"
  awk -v w="$waited" 'BEGIN { exit !(w <= 2) }' || fail "server: done $waited s after the server was back, over 2 s"
  settle
  [[ $(stored 7000 3) == 3 ]] || fail "server: the waiting file was not completed"
  # The timer's run (the watcher stopped): a failed service, and the retry.
  ct systemctl stop dorvek-watch.service
  from=$(since)
  server stop
  ct systemctl reset-failed dorvek.service 2>/dev/null || true
  bookings WERK2 7020 3 | deliver "$spool/inbox/T1" timer.txt
  ct systemctl start dorvek.service 2>/dev/null || true
  ct systemctl is-failed -q dorvek.service || fail "server: the run without the server did not fail"
  ct systemctl --failed --no-legend | grep -q dorvek.service || fail "server: the service is not in systemctl --failed"
  in_work timer.txt || fail "server: timer.txt is not waiting in work/"
  warned_since "$from"
  server start
  ct_sh "mkdir -p /etc/systemd/system/dorvek.timer.d
    printf '[Timer]\nOnCalendar=\nOnCalendar=*:*:0/5\nAccuracySec=1s\n' >/etc/systemd/system/dorvek.timer.d/often.conf
    systemctl daemon-reload
    systemctl restart dorvek.timer"
  wait_until 60 "the timer's retry" in_done timer.txt
  settle
  [[ $(stored 7020 3) == 3 ]] || fail "server: the timer's retry stored $(stored 7020 3) of 3"
  ct_sh "rm -r /etc/systemd/system/dorvek.timer.d; systemctl daemon-reload; systemctl stop dorvek.timer"
  ct systemctl start dorvek-watch.service
}

# 20,000 bookings of which the server holds every one already: a report
# line each, as fast as the server answers.
case_ratelimit() {
  local from
  bookings WERK2 100000 1 07:00 | deliver "$spool/inbox" template.txt
  wait_until 60 "the template booking" in_done template.txt
  settle
  sql "USE WERK2; INSERT INTO Kvn321Bch SELECT LPAD(seq, 8, '0'), BchVon, BchUhr, BchFkt, BchFcd, BchTxt,
         BchSta, BchDat, BchErf, BchTrm, BchKst FROM Kvn321Bch, seq_100001_to_120000
       WHERE BchPnr = '00100000'"
  from=$(since)
  bookings WERK2 100001 20000 07:00 | deliver "$spool/inbox" big.txt
  wait_until 300 "the file of 20,000 bookings" in_done big.txt
  settle
  # The journal may still be taking the stream in.
  last_line() {
    journal "$from" >"$work/big.out"
    grep -q '^dorvek-run: Datei work/[0-9]*/big.txt uebertragen' "$work/big.out"
  }
  wait_until 120 "the runner's own line after the report in the journal" last_line
  [[ $(grep -c 'existiert schon' "$work/big.out") == 20000 ]] ||
    fail "ratelimit: $(grep -c 'existiert schon' "$work/big.out") of 20000 report lines in the journal: $(
      ct journalctl -q -o cat -u systemd-journald --since "$from")"
}

case_metrics() {
  scrape() { ct curl -sf http://127.0.0.1:9100/metrics >"$work/metrics.txt"; }
  wait_until 60 "node exporter" scrape
  grep -q '^dorvek_last_run_exit_status ' "$work/metrics.txt" &&
    grep -q '^dorvek_last_run_timestamp_seconds ' "$work/metrics.txt" ||
    fail "metrics: node exporter shows no dorvek_ metrics"
  ! grep -q '^node_textfile_scrape_error 1' "$work/metrics.txt" || fail "metrics: the textfile collector failed"
}

# The run killed as a crash would end it. systemctl may report a failed
# delivery to a process of the unit that was ending anyway ("Input/output
# error"): what counts is that the run ended, so the kill is sent again
# until it has, and the claim it left is asserted.
kill_run() {
  ct systemctl kill -s KILL dorvek-watch.service >/dev/null 2>&1 || true
  ! watcher_up
}
# A claim left by a killed run, the spool's modes changed, a reboot. The
# file is long enough (15 s at the rest alone) that the kill always comes
# before its end; the watcher starts again only 10 s after it.
case_reboot() {
  local modes
  bookings WERK2 8000 1000 | deliver "$spool/inbox/T1" crash.txt
  wait_until 60 "a run storing the file" storing 8000 1000
  wait_until 60 "the killed run's end" kill_run
  [[ -n $(ct find "$spool/work" -name crash.txt) ]] || fail "reboot: no claim left in work/"
  ct chmod 0777 "$spool/inbox" "$spool/work" "$spool/outbox"
  ct chgrp root "$spool/inbox"
  ct_reboot
  modes=$(ct stat -c '%a %U:%G %n' "$spool" "$spool/inbox" "$spool/outbox" "$spool/work" "$spool/done")
  [[ $modes == "711 dorvek:dorvek $spool
3770 dorvek:dorvek-collect $spool/inbox
2770 dorvek:dorvek-recalc $spool/outbox
700 dorvek:dorvek $spool/work
750 dorvek:dorvek $spool/done" ]] || fail "reboot: the spool's modes: $modes"
  ct id -nG dorvek | grep -qw dorvek-collect || fail "reboot: dorvek is not a collector"
  wait_until 60 "dorvek-watch.service started at boot" watcher_up
  wait_until 120 "MariaDB after the reboot" unit_is mariadb.service active
  bookings WERK2 8400 3 | deliver "$spool/inbox/T1" after.txt
  wait_until 120 "the claim after the reboot" in_done crash.txt
  settle
  [[ $(stored 8000 1000) == 1000 && $(stored 8400 3) == 3 ]] || fail "reboot: not every booking stored"
}

# A collector delivering at random moments: 220 one-booking files, each
# written under a hidden name and renamed in, into inbox/ and two terminal
# folders; a quarter of them 0-60 ms after the one before (so some land as
# a run ends), the others 0-0.9 s after it. Each is timed from its rename
# (the collector's clock just before it) to its claim's rename into done/
# (that folder's change time). DORVEK_TRICKLE_SEED repeats the moments.
trickle_round=0
case_trickle() {
  local seed=${DORVEK_TRICKLE_SEED:-$((RANDOM * 32768 + RANDOM))} n=220 times first
  trickle_round=$((trickle_round + 1))
  first=$((20000 + trickle_round * 1000))
  note "trickle: seed $seed"
  ct test -d "$spool/inbox/T2" || ct dorVek-spool add-terminal T2 >/dev/null
  settle
  ct runuser -u collector -- bash -c '
    RANDOM=$1 spool=$2 n=$3 first=$4 name=tr$5
    for ((i = 0; i < n; i++)); do
      case $((i % 3)) in 0) dir=$spool/inbox ;; 1) dir=$spool/inbox/T1 ;; *) dir=$spool/inbox/T2 ;; esac
      if ((RANDOM % 4 == 0)); then gap=$((RANDOM % 61)); else gap=$((RANDOM % 901)); fi
      sleep "$(printf "0.%03d" "$gap")"
      printf "%-20s%08d04.03.2009%02d:%02dKO   100Lager\n" WERK2 $((first + i)) $((i / 60 % 24)) $((i % 60)) >"$dir/.$name-$i"
      echo "$name-$i.txt $EPOCHREALTIME" >>/tmp/trickle.log
      mv "$dir/.$name-$i" "$dir/$name-$i.txt"
    done' sh "$seed" "$spool" "$n" "$first" "$trickle_round"
  wait_until 60 "every delivery of the trickle transferred" settled
  # name renamed-at, then claim folder of the name, then done-at of the claim folder.
  times=$(ct_sh "cat /tmp/trickle.log
    find $spool/done -mindepth 2 -maxdepth 3 -name 'tr$trickle_round-*.txt' -printf 'at %f %P\n'
    find $spool/done -mindepth 1 -maxdepth 1 -printf 'done %f %C@\n'" | awk '
    $1 == "at" { split($3, p, "/"); claim[$2] = p[1]; next }
    $1 == "done" { done[$2] = $3; next }
    { renamed[$1] = $2 }
    END {
      for (f in renamed) {
        if (!(f in claim)) { print "missing", f; continue }
        printf "%.3f\n", done[claim[f]] - renamed[f]
      } }' | sort -n)
  ! grep -q missing <<<"$times" || fail "trickle: not in done/: $(grep missing <<<"$times" | head -5)"
  (($(wc -l <<<"$times") == n)) || fail "trickle: $(wc -l <<<"$times") of $n timed"
  [[ $(stored "$first" "$n") == "$n" ]] || fail "trickle: $(stored "$first" "$n") of $n bookings stored"
  note "trickle: $n deliveries, rename to done/ min / median / max: $(head -1 <<<"$times") / $(sed -n "$(((n + 1) / 2))p" <<<"$times") / $(tail -1 <<<"$times") s"
  awk -v m="$(tail -1 <<<"$times")" 'BEGIN { exit !(m <= 2) }' || fail "trickle: a delivery took $(tail -1 <<<"$times") s, over 2 s"
  ct rm -f /tmp/trickle.log
}

# Purge with nothing waiting: the units and the spool go.
case_purge() {
  local out
  take_lists
  [[ -z $(ct find "$spool/failed" -mindepth 1) ]] || fail "purge: files in failed/ before the purge"
  out=$(ct apt-get purge -y -qq dorvek 2>&1) || fail "purge: $out"
  [[ $out != *"left in place"* ]] || fail "purge: kept what it should take: $out"
  ct test ! -e "$spool" -a ! -e /var/lib/dorvek || fail "purge: the spool or /var/lib/dorvek stays"
  [[ -z $(ct systemctl list-units --all --no-legend 'dorvek*') ]] ||
    fail "purge: units still loaded: $(ct systemctl list-units --all --no-legend 'dorvek*')"
  [[ -z $(ct systemctl list-unit-files --no-legend 'dorvek*') ]] ||
    fail "purge: unit files left: $(ct systemctl list-unit-files --no-legend 'dorvek*')"
  [[ -z $(ct find /etc/systemd -name '*dorvek*') ]] || fail "purge: left $(ct find /etc/systemd -name '*dorvek*')"
}

cases=(path bounds trickle burst stop server ratelimit metrics reboot trickle purge)
((${#only[@]} == 0)) || cases=("${only[@]}")
for name in "${cases[@]}"; do
  declare -F "case_$name" >/dev/null || fail "no case $name (${cases[*]})"
  case_start=$SECONDS
  "case_$name"
  note "$name: passed in $((SECONDS - case_start)) s"
done
note "all passed in $((SECONDS - started)) s"
