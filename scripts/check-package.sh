#!/usr/bin/env bash
# The Debian package as an operator meets it: manual pages lint-clean;
# built, installed, run from the installed paths; its units verified; the
# runner /usr/lib/dorvek/dorvek-run as the service runs it (user dorvek,
# the settings in the environment, a real server) in single-file mode and
# through the spool's tables of cases (tests/tools/spool, the same rows
# ctest runs against the build, here against the installed programs); its
# metrics read by a real prometheus-node-exporter and checked by promtool;
# an upgrade by its postinst; purged. Needs root.
#
#   scripts/check-package.sh            build the package, then check it
#   scripts/check-package.sh --installed check the package installed now
#
# DORVEK_SPOOL_CASES=FILTER runs only the spool rows the gtest filter
# chooses (e.g. '*two_terminals:*set_aside_*'; the names as
# dorvek_spool_neighbour_tests --gtest_list_tests shows them) and leaves
# the package installed.
set -euo pipefail
# shellcheck source=scripts/lib/entry.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/entry.sh"
# shellcheck source=scripts/lib/db-common.sh
source scripts/lib/db-common.sh

fail() {
  echo "package check: $*" >&2
  exit 1
}
note() { echo "package check: $*"; }

export DEBIAN_FRONTEND=noninteractive
needed=()
for p in mandoc systemd curl prometheus-node-exporter prometheus faketime; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || needed+=("$p")
done
if ((${#needed[@]})); then
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${needed[@]}" >/dev/null
fi

# Every message from warnings up fails; style notes (such as a reference to
# a page that is not installed yet) do not.
mandoc -Tlint -W warning man/* || fail "the manual pages are not lint-clean"

if [[ ${1:-} != --installed ]]; then
  scripts/package.sh
  apt-get install -y -qq ./dist/dorvek_*.deb >/dev/null
fi

status=0
usage=$(/usr/bin/dorVek) || status=$?
[[ $status -eq 255 ]] || fail "dorVek without arguments: status $status, not 255"
[[ $usage == "Syntax: dorVek.exe "* ]] || fail "dorVek printed no usage line"
/usr/bin/dorVek-config --help >/dev/null || fail "dorVek-config --help failed"
upstream=$(dpkg-parsechangelog -S Version | sed 's/-[^-]*$//')
for program in dorVek dorVek-config dorVek-spool; do
  [[ $(/usr/bin/$program --version) == "$program $upstream" ]] ||
    fail "$program --version does not say $upstream, the changelog's version"
done
man -w dorVek dorVek-config dorVek-spool 5 dorvek >/dev/null || fail "a manual page is not found"
for folder in inbox outbox done work failed; do
  [[ -d /var/spool/dorvek/$folder ]] || fail "the package made no /var/spool/dorvek/$folder"
done
# The exporter's directory belongs to root: the package's metrics file
# there is a link to one the runner may replace.
[[ $(readlink -f /var/lib/prometheus/node-exporter/dorvek.prom) == /var/lib/dorvek/metrics/dorvek.prom &&
   $(stat -c %U /var/lib/dorvek/metrics) == dorvek ]] || fail "the metrics file is not linked to dorvek's"

# systemd-analyze needs no running systemd, but some containers still keep
# it from working: a unit known to be good tells whether it can run here.
probe=$(mktemp -d)
printf '[Service]\nType=oneshot\nExecStart=/bin/true\n' >"$probe/probe.service"
if systemd-analyze --man=no verify "$probe/probe.service" >/dev/null 2>&1; then
  verify=$(systemd-analyze --man=no verify /lib/systemd/system/dorvek.service \
             /lib/systemd/system/dorvek-watch.service /lib/systemd/system/dorvek.timer \
             /lib/systemd/system/dorvek.path 2>&1) ||
    fail "units do not verify: $verify"
  [[ -z "$verify" ]] || fail "units do not verify cleanly: $verify"
  # The hardening docs/operating.md promises, as systemd reads the unit: writes
  # only where ReadWritePaths= and StateDirectory= allow, no /home, a
  # private /tmp.
  for unit in dorvek.service dorvek-watch.service; do
  systemd-analyze --offline=yes security --json=short "/lib/systemd/system/$unit" |
    python3 -c '
import json, sys
found = {e["name"]: e for e in json.load(sys.stdin)}
for name, says in (("ProtectSystem=", "strict"), ("ProtectHome=", ""), ("PrivateTmp=", ""),
                   ("NoNewPrivileges=", "")):
    e = found.get(name)
    if not e or not e["set"] or says not in e["description"]:
        sys.exit("not hardened: " + name + " " + (e["description"] if e else "missing"))
' || fail "$unit is not hardened as documented"
  done
else
  note "systemd-analyze cannot run here: the units are not verified"
fi
rm -rf "$probe"
# Its bounds (systemd applies them; none of its tools reads them back
# without a running manager).
for unit in dorvek.service dorvek-watch.service; do
  for bound in MemoryMax=256M TasksMax=8 LimitCORE=0; do
    grep -qx "$bound" "/lib/systemd/system/$unit" || fail "$unit lacks $bound"
  done
done

# A transferred file is kept 30 days, then the tmpfiles cleaning removes it
# (the clock moved on by faketime: tmpfiles goes by the file's change and
# birth times too, which no tool sets back). done/ is empty until then.
aged=/var/spool/dorvek/done/999999999999
install -d -o dorvek -g dorvek -m 0750 "$aged" "$aged/T1"
install -o dorvek -g dorvek -m 0640 /dev/null "$aged/T1/buchungen.txt"
faketime '+29 days' systemd-tmpfiles --clean /usr/lib/tmpfiles.d/dorvek.conf
[[ -f $aged/T1/buchungen.txt ]] || fail "done/ lost a file before its 30 days"
faketime '+31 days' systemd-tmpfiles --clean /usr/lib/tmpfiles.d/dorvek.conf
[[ ! -e $aged ]] || fail "done/ kept a file past its 30 days"

work=$(mktemp -d /tmp/dorvek-package.XXXXXX)
at_exit rm -rf "$work"
chmod 0755 "$work"
exporter=
made_users=()
made_groups=()
cleanup_package() {
  local user group
  [[ -z $exporter ]] || kill "$exporter" 2>/dev/null || true
  for user in "${made_users[@]}"; do userdel "$user" || true; done
  for group in "${made_groups[@]}"; do groupdel "$group" || true; done
}
at_exit cleanup_package
private_server single
mariadb --no-defaults -uroot -e "
  CREATE DATABASE VANTORIUM; USE VANTORIUM; SOURCE /usr/share/doc/dorvek/schema.sql;
  CREATE DATABASE WERK2; USE WERK2; SOURCE /usr/share/doc/dorvek/schema.sql;
  CREATE USER dorvek@'127.0.0.1' IDENTIFIED BY 'geheim';
  GRANT ALL ON VANTORIUM.* TO dorvek@'127.0.0.1';
  GRANT ALL ON WERK2.* TO dorvek@'127.0.0.1';"
install -d -o dorvek -g dorvek "$work/run" "$work/metrics"
# As the package has it: the exporter's directory root's, a link in it.
mkdir "$work/textfile"
ln -s ../metrics/dorvek.prom "$work/textfile/dorvek.prom"
printf 'geheim\n' | dorVek-config write "$work/run/dorvek.ini" \
  --host 127.0.0.1 --database VANTORIUM --user dorvek
chown dorvek: "$work/run/dorvek.ini"

# --- The preflight, as the service user: the example goes through; a file
# with an impossible date is named by its line, and nothing is stored.
preflight() {
  setpriv --reuid=dorvek --regid=dorvek --init-groups env -i PATH=/usr/bin:/bin \
    MYSQL_TCP_PORT="$MYSQL_TCP_PORT" /usr/bin/dorVek-config check "$work/run/dorvek.ini" "$@"
}
preflight /usr/share/doc/dorvek/buchungen.txt >"$work/check.out" 2>"$work/check.err" ||
  fail "the preflight refuses the example: $(cat "$work/check.err")"
printf '%-20s%08d31.02.200907:00KO   1005200-Lager\n' VANTORIUM 1 >"$work/run/impossible.txt"
chmod 0644 "$work/run/impossible.txt"
status=0
preflight "$work/run/impossible.txt" >"$work/check.out" 2>"$work/check.err" || status=$?
[[ $status -eq 1 ]] && grep -q '^dorVek-config: Zeile 1 ' "$work/check.err" ||
  fail "the preflight did not name the impossible date: status $status, $(cat "$work/check.err")"
[[ $(mariadb --no-defaults -uroot -N -e 'SELECT COUNT(*) FROM VANTORIUM.Kvn321Bch') == 0 ]] ||
  fail "the preflight stored a booking"

# The runner as the service runs it, user dorvek, with SETTING=value pairs
# in the environment: a signal to its pid reaches the runner itself.
as_service() {
  service=(setpriv --reuid=dorvek --regid=dorvek --init-groups env -i PATH=/usr/bin:/bin
           MYSQL_TCP_PORT="$MYSQL_TCP_PORT" DORVEK_CONFIG="$work/run/dorvek.ini"
           DORVEK_METRICS="$work/textfile/dorvek.prom" "$@" /usr/lib/dorvek/dorvek-run)
}

# --- Single-file mode: output UTF-8 for the journal, dorVek's status, also
# when a stop ends the run half-way.
single=(DORVEK_LIST="$work/run/rzl.txt" DORVEK_TERMINAL=CI)
as_service "${single[@]}" DORVEK_BOOKINGS=/usr/share/doc/dorvek/buchungen.txt
status=0
"${service[@]}" >"$work/out.txt" 2>"$work/err.txt" || status=$?
[[ $status -eq 0 && ! -s "$work/err.txt" ]] || fail "run of the example: status $status, $(cat "$work/err.txt")"
iconv -f UTF-8 -t UTF-8 "$work/out.txt" >/dev/null || fail "the run's output is not UTF-8"
grep -q 'Küche geschrieben\.$' "$work/out.txt" || fail "no converted Latin-1 line in the output"
grep -qx 'dorVek: Fertig\.' "$work/out.txt" || fail "the run did not end"
[[ -s "$work/run/rzl.txt" ]] || fail "no recalculation list"

# Enough bookings that the stop comes long before the end.
for ((i = 0; i < 2000; i++)); do
  printf '%-20s%08d04.03.2009%02d:%02dKO   100K\xfcche\n' WERK2 $((30000000 + i)) $((i / 60 % 24)) $((i % 60))
done >"$work/run/many.txt"
as_service "${single[@]}" DORVEK_BOOKINGS="$work/run/many.txt"
# Emptied first: the background job's own redirection may come after the
# first look, which would find the example run's lines and stop too early.
: >"$work/out.txt"
"${service[@]}" >"$work/out.txt" 2>"$work/err.txt" &
run=$!
for ((t = 0; t < 600; t++)); do
  grep -q geschrieben "$work/out.txt" && break
  sleep 0.1
done
kill -TERM "$run"
status=0
wait "$run" || status=$?
[[ $status -eq 255 ]] || fail "stopped run: status $status, not 255"
handled=$(sed -n 's/^dorVek: Abbruch auf Signal: \([0-9]*\) von 2000 Buchungen bearbeitet\.$/\1/p' "$work/err.txt")
written=$(grep -c 'Küche geschrieben\.$' "$work/out.txt") || true
[[ -n "$handled" && $written -eq $handled ]] ||
  fail "stopped run: $written bookings in the log, stderr: $(cat "$work/err.txt")"

# The spool's groups: the collectors' and the recalculation's. A package
# that does not make them yet gets them here, with dorvek a collector as
# well (it writes into the collectors' terminal folders). What is made here
# goes at the end.
for group in dorvek-collect dorvek-recalc; do
  getent group "$group" >/dev/null && continue
  groupadd --system "$group"
  made_groups+=("$group")
  [[ $group != dorvek-collect ]] || usermod -a -G dorvek-collect dorvek
done
# USER COMMAND...: as that user with its groups, as its own login would.
as_user() {
  local user=$1
  shift
  setpriv --reuid="$user" --regid="$(id -g "$user")" --init-groups env -i PATH=/usr/bin:/bin "$@"
}

# --- The spool's cases: the tables of tests/tools/spool, built from this
# tree, run against the installed runner, dorVek and dorVek-spool, on
# spools laid out by the installed tmpfiles lines, the collectors and the
# recalculation as users of their own groups, against this script's
# server. Each metrics file a row checked is kept for the exporter below.
build_tree build dorvek_spool_neighbour_tests
mkdir "$work/rows-metrics"
status=0
DORVEK_TEST_RUNNER=/usr/lib/dorvek/dorvek-run DORVEK_TEST_PROGRAM=/usr/bin/dorVek \
  DORVEK_TEST_SPOOL_TOOL=/usr/bin/dorVek-spool DORVEK_TEST_TMPFILES=/usr/lib/tmpfiles.d/dorvek.conf \
  DORVEK_TEST_INSTALLED_SPOOL=/var/spool/dorvek DORVEK_TEST_METRICS_COPY="$work/rows-metrics" \
  build/tests/tools/spool/dorvek_spool_neighbour_tests --gtest_brief=1 \
  --gtest_filter="${DORVEK_SPOOL_CASES:-Spool/*}" || status=$?
((status == 0)) || fail "a spool row failed against the installed package"
note "the spool's rows passed against the installed package"

# A real prometheus-node-exporter on a free loopback port, only its
# textfile collector, reading the runner's metrics file through the link
# the package makes: each file the rows checked, and the single-file run's.
# The exporter reads it without error, every whole-number sample comes
# through as it is, and promtool passes the scrape.
exporter_port=$(db_free_ports 1)
prometheus-node-exporter --web.listen-address="127.0.0.1:$exporter_port" \
  --collector.disable-defaults --collector.textfile \
  --collector.textfile.directory="$work/textfile" >"$work/exporter.log" 2>&1 &
exporter=$!
db_wait 10 curl -sf "http://127.0.0.1:$exporter_port/metrics" ||
  fail "the node exporter did not answer: $(cat "$work/exporter.log")"
cp "$work/metrics/dorvek.prom" "$work/rows-metrics/single-file-run.prom"
scraped=0
for file in "$work"/rows-metrics/*.prom; do
  cp "$file" "$work/metrics/dorvek.prom"
  text=$(curl -sf "http://127.0.0.1:$exporter_port/metrics")
  grep -qx 'node_textfile_scrape_error 0' <<<"$text" || fail "${file##*/}: the exporter could not read it"
  while read -r sample; do
    grep -qx -F "$sample" <<<"$text" || fail "${file##*/}: '$sample' not in the scrape: $(grep '^dorvek_' <<<"$text")"
  done < <(grep -E '^dorvek_[^ ]+ [0-9]{1,6}$' "$file")
  promtool check metrics <<<"$text" || fail "${file##*/}: promtool refuses the metrics"
  scraped=$((scraped + 1))
done
kill "$exporter"
wait "$exporter" 2>/dev/null || true
exporter=
note "the node exporter read $scraped metrics files, promtool passed them"

# --- An upgrade from the spool of one group (1.0.0-2: inbox/ and outbox/
# 2770 dorvek:dorvek, the neighbours members of dorvek), and from 1.0.0-1
# (no spool; the members of dorvek only read /var/lib/dorvek): the
# package's own postinst, as dpkg runs it on that upgrade. Every file and
# list stays, byte for byte; the folders and the lists get the new groups.
# No one gains a right: a member who delivered (courier, whose file waits)
# stays a collector, the others are named in commands for the operator;
# from 1.0.0-1 nothing happens to anyone.
# The installed postinst with what dpkg tells its helpers.
postinst() {
  DPKG_MAINTSCRIPT_PACKAGE=dorvek DPKG_MAINTSCRIPT_NAME=postinst /var/lib/dpkg/info/dorvek.postinst "$@"
}
upgrade_case() {
  local s=/var/spool/dorvek from before after notice user
  for user in legacy courier; do
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin \
      --groups dorvek "$user"
    made_users+=("$user")
  done
  for from in 1.0.0-2 1.0.0-1; do
    rm -rf "${s:?}"/{inbox,outbox,work,done,failed}/*
    for user in legacy courier; do
      gpasswd -d "$user" dorvek-collect >/dev/null 2>&1 || true
      gpasswd -d "$user" dorvek-recalc >/dev/null 2>&1 || true
    done
    chgrp dorvek "$s/inbox" "$s/outbox"
    chmod 2770 "$s/inbox" "$s/outbox"
    chmod 0750 "$s" "$s/work"
    install -d -o dorvek -g dorvek -m 2770 "$s/inbox/T1"
    printf 'waiting\n' >"$s/inbox/T1/b.txt"
    chown courier:dorvek "$s/inbox/T1/b.txt"
    printf 'WERK2               ,00002001,02.03.2009\n' >"$s/outbox/rzl-000000000002.txt"
    chown dorvek:dorvek "$s/outbox/rzl-000000000002.txt"
    chmod 0640 "$s/outbox/rzl-000000000002.txt"
    before=$(cd "$s" && find . -type f -exec sha256sum {} + | sort)
    notice=$(postinst configure "$from" 2>&1 >/dev/null) ||
      fail "upgrade from $from: the postinst failed: $notice"
    after=$(cd "$s" && find . -type f -exec sha256sum {} + | sort)
    [[ $before == "$after" ]] || fail "upgrade from $from: files changed: $(diff <(echo "$before") <(echo "$after"))"
    [[ $(stat -c '%a %U:%G' "$s" "$s/inbox" "$s/outbox" "$s/work") == \
       $'711 dorvek:dorvek\n3770 dorvek:dorvek-collect\n2770 dorvek:dorvek-recalc\n700 dorvek:dorvek' ]] ||
      fail "upgrade from $from: modes and groups: $(stat -c '%a %U:%G %n' "$s" "$s/inbox" "$s/outbox" "$s/work")"
    as_user legacy cat "$s/outbox/rzl-000000000002.txt" >/dev/null 2>&1 &&
      fail "upgrade from $from: a member of dorvek reads the lists without being told to"
    as_user legacy sh -c "echo x >$s/inbox/.n" 2>/dev/null &&
      fail "upgrade from $from: a member of dorvek delivers without being told to"
    id -nG legacy | grep -qw -e dorvek-collect -e dorvek-recalc &&
      fail "upgrade from $from: the member who never delivered was added: $(id -nG legacy)"
    if [[ $from == 1.0.0-1 ]]; then
      [[ -z $notice ]] || fail "upgrade from 1.0.0-1 says: $notice"
      id -nG courier | grep -qw -e dorvek-collect -e dorvek-recalc &&
        fail "upgrade from 1.0.0-1: a reader of /var/lib/dorvek was added: $(id -nG courier)"
      continue
    fi
    [[ $(stat -c '%a %U:%G' "$s/inbox/T1") == '3770 dorvek:dorvek-collect' ]] ||
      fail "upgrade: the terminal folder: $(stat -c '%a %U:%G' "$s/inbox/T1")"
    [[ $(stat -c %G "$s/outbox/rzl-000000000002.txt") == dorvek-recalc ]] || fail "upgrade: the list keeps the group dorvek"
    [[ $(id -nG courier) == *dorvek-collect* && $(id -nG courier) != *dorvek-recalc* ]] ||
      fail "upgrade: the member who delivered is not a collector alone: $(id -nG courier)"
    as_user courier sh -c "echo x >$s/inbox/T1/.n && mv $s/inbox/T1/.n $s/inbox/T1/n.txt" ||
      fail "upgrade: the member who delivered cannot deliver"
    for wanted in "Added to dorvek-collect, as they delivered files: courier." \
                  "gpasswd -a legacy dorvek-collect" "gpasswd -a legacy dorvek-recalc" \
                  "gpasswd -a courier dorvek-recalc"; do
      [[ $notice == *"$wanted"* ]] || fail "upgrade: the notice lacks \"$wanted\": $notice"
    done
    [[ $notice != *"gpasswd -a courier dorvek-collect"* ]] || fail "upgrade: the notice asks for what was done: $notice"
  done
  # From 1.0.0-3: the service's terminal folders made sticky, silently; a
  # collector's own folder is left to add-terminal.
  install -d -o dorvek -g dorvek-collect -m 2770 "$s/inbox/T2"
  install -d -o courier -g dorvek-collect -m 2770 "$s/inbox/T3"
  notice=$(postinst configure 1.0.0-3 2>&1 >/dev/null)
  [[ -z $notice ]] || fail "upgrade: the same version again says: $notice"
  [[ $(stat -c '%a %U' "$s/inbox/T2" "$s/inbox/T3") == $'3770 dorvek\n2770 courier' ]] ||
    fail "upgrade from 1.0.0-3: terminal folders: $(stat -c '%a %U %n' "$s/inbox/T2" "$s/inbox/T3")"
  rm -rf "${s:?}"/{inbox,outbox}/*
  note "upgrade from the spool of one group and from before the spool: passed"
}
if [[ -z ${DORVEK_SPOOL_CASES:-} ]]; then upgrade_case; fi
if [[ -n ${DORVEK_SPOOL_CASES:-} ]]; then
  note "the chosen spool cases passed; the package stays installed"
  exit 0
fi

# --- Purge: what was transferred and taken goes, what was not stays.
printf 'x\n' >/var/spool/dorvek/inbox/untransferred.txt
printf 'x\n' >/var/spool/dorvek/outbox/rzl-000000000001.txt
printf 'x\n' >/var/spool/dorvek/done/000000000001-old.txt
# apt passes the maintainer scripts' output on through a terminal of its own.
purged=$(apt-get remove -y -qq --purge dorvek 2>&1) || fail "purge failed: $purged"
[[ ! -e /usr/bin/dorVek && ! -e /usr/lib/dorvek/dorvek-run ]] || fail "the purged package left its programs"
[[ -f /var/spool/dorvek/inbox/untransferred.txt && -f /var/spool/dorvek/outbox/rzl-000000000001.txt ]] ||
  fail "purge removed a file not transferred or a list not taken"
[[ ! -e /var/spool/dorvek/done && ! -e /var/lib/dorvek ]] || fail "purge left what it should take"
[[ $purged == *"/var/spool/dorvek left in place: 1 booking files not transferred"*"1 lists not taken"* ]] ||
  fail "purge did not say what it left: $purged"
rm -rf /var/spool/dorvek
note "all passed"
