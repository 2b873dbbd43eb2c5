# The spool cases of the package check, sourced by scripts/check-package.sh
# after the package is installed and the sandbox server runs: the installed
# runner as user dorvek against the real server. After each case: every
# booking of every file stored once, every stored booking's employee-day in
# a published list (in exactly one where no run of the case was cut short),
# every file in done/ or still waiting, none in two places.
#
# Uses from the sourcing script: work, fail, note, as_service, start_server.

spool=$work/spool

# NAME FIRST_PNR EMPLOYEES: two days, arriving and leaving, for each. With
# two bookings to every employee-day, dorVek's own gap (killed between a
# commit and its list line, see dorVek(1)) cannot leave a day out of the
# lists: the other booking lists it, in that run or the next. So any day
# missing from the lists is the runner's fault.
make_file() {
  local e d
  for ((e = 0; e < $3; e++)); do
    for d in 02 03; do
      printf '%-20s%08d%s.03.200907:%02dKO   1005200-Lager\n' WERK2 $(($2 + e)) $d $((e % 60))
      printf '%-20s%08d%s.03.200916:%02dGE   1005200-Lager\n' WERK2 $(($2 + e)) $d $((e % 60))
    done
  done >"$work/orig/$1"
}

# NAME [TERMINAL]: written under a hidden name, then renamed in, as a
# collector does.
deliver() {
  local dir=$spool/inbox${2:+/$2}
  [[ -d $dir ]] || install -d -o dorvek -g dorvek -m 2770 "$dir"
  cp "$work/orig/$1" "$dir/.$1"
  mv "$dir/.$1" "$dir/$1"
}

new_case() {
  case_name=$1
  rm -rf "$spool" "$work/orig" "$work/taken"
  install -d -o dorvek -g dorvek "$spool"
  install -d -o dorvek -g dorvek -m 2770 "$spool/inbox"
  mkdir "$work/orig" "$work/taken"
  mariadb --no-defaults -uroot -e 'TRUNCATE WERK2.Kvn321Bch'
  rm -f "$work/metrics/dorvek.prom"
}

spool_service() {
  as_service DORVEK_SPOOL="$spool" DORVEK_TERMINAL=CI DORVEK_ATTEMPTS=3
}

# EXPECTED_STATUS [OUTPUT_NAME]
run_spool() {
  local status=0 out=$work/${2:-run}
  spool_service
  "${service[@]}" >"$out.out" 2>"$out.err" || status=$?
  [[ $status -eq $1 ]] || fail "$case_name: runner status $status, not $1: $(cat "$out.err")"
}

# The recalculation takes every published list.
take_lists() {
  local f
  for f in "$spool"/outbox/rzl-*.txt; do
    [[ -e $f ]] || continue
    [[ ! -e $work/taken/${f##*/} ]] || fail "$case_name: list ${f##*/} published twice"
    mv "$f" "$work/taken/"
  done
}

stored_bookings() {
  mariadb --no-defaults -uroot -N -e "SELECT CONCAT(BchPnr, '|', DATE_FORMAT(BchVon, '%d.%m.%Y'), '|',
    DATE_FORMAT(BchUhr, '%H:%i'), '|', TRIM(BchFkt)) FROM WERK2.Kvn321Bch" | sort
}

# STRICT [FILE:PLACE ...]: every stored employee-day in a list, with
# STRICT 1 in exactly one (where no run of the case was cut short, no day's
# bookings are split over two runs). PLACE is where each file must be:
# done, work, inbox or failed. Lines of orig files marked '#refused' in $work/refused
# are not expected in the database.
check_case() {
  local strict=$1 expected stored day lists entry name place found
  shift
  take_lists
  expected=$(cat "$work"/orig/* | grep -v -x -F -f "$work/refused" |
    awk '{ print substr($0, 21, 8) "|" substr($0, 29, 10) "|" substr($0, 39, 5) "|" substr($0, 44, 2) }' | sort)
  stored=$(stored_bookings)
  [[ $stored == "$expected" ]] ||
    fail "$case_name: stored bookings differ from the files: $(diff <(echo "$expected") <(echo "$stored") | head -5)"
  while read -r day; do
    lists=$( (grep -l -x -F "$day" "$work"/taken/* 2>/dev/null || true) | wc -l)
    if ((lists == 0)); then
      fail "$case_name: $day of a stored booking is in no list"
    elif ((strict && lists != 1)); then
      fail "$case_name: $day is in $lists lists"
    fi
  done < <(echo "$stored" | awk -F'|' '{ printf "%-20s,%s,%s\n", "WERK2", $1, $2 }' | sort -u)
  for entry in "$@"; do
    name=${entry%%:*}
    place=${entry#*:}
    found=$(find "$spool"/inbox "$spool"/work "$spool"/done "$spool"/failed -type f \
              \( -name "$name" -o -name "*-$name" \) | wc -l)
    [[ $found -eq 1 ]] || fail "$case_name: $name found $found times in the spool"
    find "$spool/$place" -type f \( -name "$name" -o -name "*-$name" \) -exec cmp -s {} "$work/orig/$name" \; \
      -print | grep -q . || fail "$case_name: $name is not in $place/ as it was delivered"
  done
  note "$case_name: passed"
}

# A real prometheus-node-exporter on a free loopback port, only its
# textfile collector, reading the runner's metrics file; started once.
start_exporter() {
  [[ -z $exporter ]] || return 0
  exporter_port=$(db_free_ports 1)
  prometheus-node-exporter --web.listen-address="127.0.0.1:$exporter_port" \
    --collector.disable-defaults --collector.textfile \
    --collector.textfile.directory="$work/textfile" >"$work/exporter.log" 2>&1 &
  exporter=$!
  db_wait 10 curl -sf "http://127.0.0.1:$exporter_port/metrics" ||
    fail "the node exporter did not answer: $(cat "$work/exporter.log")"
}

# SAMPLE...: each a whole line the scrape must hold; and promtool passes it.
check_metrics() {
  local text sample
  start_exporter
  text=$(curl -sf "http://127.0.0.1:$exporter_port/metrics")
  grep -q '^node_textfile_scrape_error 0$' <<<"$text" || fail "$case_name: the exporter could not read the metrics file"
  for sample in "$@"; do
    grep -qx -F "$sample" <<<"$text" || fail "$case_name: no metric line '$sample' in: $(grep '^dorvek_' <<<"$text")"
  done
  promtool check metrics <<<"$text" || fail "$case_name: promtool refuses the metrics"
}

: >"$work/refused"

new_case "two files from two terminals"
make_file a.txt 10000000 3
make_file b.txt 20000000 3
make_file c.txt 30000000 2
deliver a.txt T1
deliver b.txt T2
deliver c.txt
run_spool 0
[[ $(mariadb --no-defaults -uroot -N -e "SELECT GROUP_CONCAT(DISTINCT CONCAT(LEFT(BchPnr, 1), BchTrm)
      ORDER BY BchPnr) FROM WERK2.Kvn321Bch") == "1T1,2T2,3CI" ]] || fail "$case_name: terminal names not stored"
check_metrics 'dorvek_last_run_exit_status 0' 'dorvek_last_run_files{result="done"} 3' \
  'dorvek_spool_inbox_files 0' 'dorvek_spool_outbox_lists 3' 'dorvek_last_run_bookings{outcome="stored"} 32'
check_case 1 a.txt:done b.txt:done c.txt:done

new_case "a list left untaken over three runs"
for i in 1 2 3; do
  make_file "u$i.txt" $((40000000 + i * 1000)) 2
  deliver "u$i.txt"
  run_spool 0
done
lists=("$spool"/outbox/rzl-*.txt)
((${#lists[@]} == 3)) || fail "$case_name: ${#lists[@]} lists in the outbox, not 3"
for i in 1 2 3; do
  # The names sort in run order: the i-th list is the i-th file's.
  grep -q ",4000${i}000," "${lists[i - 1]}" || fail "$case_name: ${lists[i - 1]##*/} is not the list of run $i"
done
check_case 1 u1.txt:done u2.txt:done u3.txt:done

new_case "server down, then up again"
make_file d.txt 50000000 3
scripts/sandbox-db.sh stop "$work/db"
deliver d.txt
run_spool 255
[[ -z $(ls "$spool/outbox") ]] || fail "$case_name: a list from a run that stored nothing"
check_metrics 'dorvek_last_run_exit_status 255' 'dorvek_spool_claimed_files 1' 'dorvek_spool_inbox_files 0'
start_server
run_spool 0
check_case 1 d.txt:done

new_case "a booking the server refuses"
make_file r.txt 60000000 2
printf '%-20s%08d31.02.200907:00KO   1005200-Lager\n' WERK2 60009999 >>"$work/orig/r.txt"
tail -n 1 "$work/orig/r.txt" >"$work/refused"
make_file e.txt 61000000 2
deliver r.txt
sleep 0.01
deliver e.txt
run_spool 255
[[ -n $(find "$spool/done" -name '*-e.txt') ]] || fail "$case_name: the refused file stopped the next one"
run_spool 255
run_spool 255
check_metrics 'dorvek_last_run_files{result="failed"} 1' 'dorvek_spool_failed_files 1' 'dorvek_spool_claimed_files 0'
check_case 1 r.txt:failed e.txt:done
: >"$work/refused"

new_case "a file renamed in during a run"
make_file f1.txt 70000000 60
make_file f2.txt 71000000 2
deliver f1.txt
spool_service
"${service[@]}" >"$work/run.out" 2>"$work/run.err" &
runner=$!
db_wait 60 grep -q geschrieben "$work/run.out" || fail "$case_name: the run did not begin"
deliver f2.txt
status=0
wait "$runner" || status=$?
[[ $status -eq 0 ]] || fail "$case_name: status $status: $(cat "$work/run.err")"
grep -q 'inbox/f2.txt uebernommen' "$work/run.out" || fail "$case_name: the run did not take the file that came during it"
check_case 1 f1.txt:done f2.txt:done

new_case "a stop in the middle of a file"
make_file s1.txt 75000000 60
make_file s2.txt 76000000 2
deliver s1.txt
deliver s2.txt
spool_service
"${service[@]}" >"$work/run.out" 2>"$work/run.err" &
runner=$!
db_wait 60 grep -q geschrieben "$work/run.out" || fail "$case_name: the run did not begin"
kill -TERM "$runner"
status=0
wait "$runner" || status=$?
[[ $status -eq 255 ]] || fail "$case_name: status $status, not 255: $(cat "$work/run.err")"
grep -q '^dorVek: Abbruch auf Signal: ' "$work/run.err" || fail "$case_name: the stop did not reach dorVek"
[[ -n $(ls "$spool/outbox") && -n $(find "$spool/work" -name s1.txt) ]] ||
  fail "$case_name: the list of the stopped run is not published or the file not kept"
run_spool 0
check_case 0 s1.txt:done s2.txt:done

new_case "two runners at once"
for i in 1 2 3; do
  make_file "g$i.txt" $((80000000 + i * 1000)) 10
  deliver "g$i.txt"
done
spool_service
"${service[@]}" >"$work/first.out" 2>"$work/first.err" &
first=$!
"${service[@]}" >"$work/second.out" 2>"$work/second.err" &
second=$!
for pid in $first $second; do
  status=0
  wait "$pid" || status=$?
  [[ $status -eq 0 ]] || fail "$case_name: a runner ended with $status: $(cat "$work"/first.err "$work"/second.err)"
done
check_case 1 g1.txt:done g2.txt:done g3.txt:done

new_case "kill -9 of runner and of dorVek at random moments"
seed=${DORVEK_KILL_SEED:-$$}
RANDOM=$seed
note "$case_name: seed $seed (DORVEK_KILL_SEED repeats the moments)"
for i in 1 2 3; do
  make_file "k$i.txt" $((90000000 + i * 1000)) 50
  deliver "k$i.txt"
done
dorvek_kills=0
spool_service
# Each round kills the runner at a random moment after its dorVek began
# (that dorVek, left running, ends on its closed output); even rounds first
# kill the dorVek, and the runner a moment later, while it publishes the
# list or takes the next file.
has_dorvek() { pgrep -P "$runner" -x dorVek >/dev/null; }
for ((round = 1; round <= 12; round++)); do
  "${service[@]}" >>"$work/kill.out" 2>>"$work/kill.err" &
  runner=$!
  db_wait 10 has_dorvek || true
  sleep "0.$((RANDOM % 10))$((RANDOM % 10))"
  if ((round % 2 == 0)); then
    victim=$(pgrep -P "$runner" -x dorVek || true)
    if [[ -n $victim ]] && kill -9 "$victim" 2>/dev/null; then
      dorvek_kills=$((dorvek_kills + 1))
    fi
    sleep "0.0$((RANDOM % 10))"
  fi
  kill -9 "$runner" 2>/dev/null || true
  { wait "$runner"; } 2>/dev/null || true
  # Half-way through, one more file arrives.
  ((round != 6)) || { make_file k4.txt 94000000 10 && deliver k4.txt; }
done
run_spool 0
note "$case_name: dorVek killed $dorvek_kills times"
check_case 0 k1.txt:done k2.txt:done k3.txt:done k4.txt:done

check_metrics 'dorvek_last_run_exit_status 0' 'dorvek_spool_claimed_files 0' 'dorvek_spool_failed_files 0'
kill "$exporter"
wait "$exporter" 2>/dev/null || true
exporter=
