# shellcheck shell=bash
# The spool cases of the package check, sourced by scripts/check-package.sh
# after the package is installed and the sandbox server runs: the installed
# runner as user dorvek against the real server, the collectors (collector1,
# collector2) and the recalculation (recalc) as real users of their own
# groups, each doing only what its modes let it. After each case: every
# booking of every file stored once, every stored booking's employee-day in
# a published list (in exactly one where no run of the case was cut short),
# every file in one place only: waiting in inbox/[TERMINAL/]NAME, claimed in
# work/C/[TERMINAL/]NAME, or in done/C/ or failed/C/ under its own name.
#
# Each case has an id (spool_cases at the end); DORVEK_SPOOL_CASES="ID ..."
# runs only those.
#
# Uses from the sourcing script: work, fail, note, as_service, as_user,
# helpers; from scripts/lib/entry.sh its private server; from
# scripts/lib/db-common.sh db_free_ports and db_wait.

spool=$work/spool

# FOLDER MODE OWNER:GROUP: the spool as the package lays it out. Collectors
# write only into inbox/ (sticky: each renames only its own entries), the
# recalculation reads and removes only in outbox/, the rest is dorvek's.
spool_layout=(
  ". 0711 dorvek:dorvek"
  "inbox 3770 dorvek:dorvek-collect"
  "outbox 2770 dorvek:dorvek-recalc"
  "work 0700 dorvek:dorvek"
  "done 0750 dorvek:dorvek"
  "failed 0750 dorvek:dorvek"
)

# NAME FIRST_PNR EMPLOYEES [DIR]: two days, arriving and leaving, for each;
# in orig/ (the files the database must get in the end) or in DIR.
# dorVek writes each list line before its commit, so any stored day
# missing from the lists is a fault.
make_file() {
  local e d
  for ((e = 0; e < $3; e++)); do
    for d in 02 03; do
      printf '%-20s%08d%s.03.200907:%02dKO   1005200-Lager\n' WERK2 $(($2 + e)) $d $((e % 60))
      printf '%-20s%08d%s.03.200916:%02dGE   1005200-Lager\n' WERK2 $(($2 + e)) $d $((e % 60))
    done
  done >"${4:-$work/orig}/$1"
}

# NAME [TERMINAL [USER]]: as the collector (collector1 unless USER) does it:
# written under a hidden name, then renamed in; a terminal folder it makes
# is 2770. The file comes from orig/, or from aside/ (files no run may store).
deliver() {
  local dir=$spool/inbox${2:+/$2} source=$work/orig/$1
  [[ -e $source ]] || source=$work/aside/$1
  as_user "${3:-collector1}" bash -c 'umask 027
    [[ -d $1 ]] || { mkdir "$1" && chmod 2770 "$1"; } || exit
    cp "$2" "$1/.$3" && mv "$1/.$3" "$1/$3"' _ "$dir" "$source" "$1" ||
    fail "$case_name: $(printf %q "$1") could not be delivered"
}

# NAME [TMPFS_SIZE]: a new spool, on a tmpfs of its own when a size is given.
new_case() {
  local row folder mode owner
  case_name=$1
  spool_env=()
  run_limit=600
  ! mountpoint -q "$spool" || umount "$spool"
  rm -rf "$spool" "$work/orig" "$work/aside" "$work/taken"
  # A case that waits for a line of its run must not find the last case's.
  rm -f "$work"/*.out "$work"/*.err
  mkdir -m 0755 "$spool" "$work/orig" "$work/aside" "$work/taken"
  [[ -z ${2:-} ]] || mount -t tmpfs -o "size=$2" tmpfs "$spool"
  for row in "${spool_layout[@]}"; do
    read -r folder mode owner <<<"$row"
    install -d -o "${owner%:*}" -g "${owner#*:}" -m "$mode" "$spool/$folder"
  done
  mariadb --no-defaults -uroot -e 'TRUNCATE WERK2.Kvn321Bch'
  rm -f "$work/metrics/dorvek.prom"
}

spool_service() {
  as_service DORVEK_SPOOL="$spool" DORVEK_TERMINAL=CI DORVEK_ATTEMPTS=3 "${spool_env[@]}"
}

# EXPECTED_STATUS [OUTPUT_NAME]: one run, at most run_limit seconds. Names
# from outside come through escaped: no control byte but the line ends.
run_spool() {
  local status=0 out=$work/${2:-run}
  spool_service
  timeout -s KILL "$run_limit" "${service[@]}" >"$out.out" 2>"$out.err" || status=$?
  [[ $status -eq $1 ]] || fail "$case_name: runner status $status, not $1: $(cat "$out.err")"
  ! LC_ALL=C grep -q $'[\x01-\x08\x0b-\x1f\x7f]' "$out.out" "$out.err" ||
    fail "$case_name: a control byte in the runner's output: $(LC_ALL=C grep -h $'[\x01-\x08\x0b-\x1f\x7f]' "$out.out" "$out.err" | cat -v)"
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

# PNR_PREFIX: how many bookings are stored with personnel numbers so begun.
stored_count() {
  mariadb --no-defaults -uroot -N -e "SELECT COUNT(*) FROM WERK2.Kvn321Bch WHERE BchPnr LIKE '$1%'"
}

# ENTRY ([TERMINAL/]NAME as delivered): the one entry of that name (not a
# folder) in inbox/, work/, done/ or failed/, as found_at (below the spool).
find_entry() {
  local name=${1##*/} path paths=()
  while IFS= read -r -d '' path; do
    [[ ${path##*/} != "$name" ]] || paths+=("${path#"$spool"/}")
  done < <(find "$spool"/inbox "$spool"/work "$spool"/done "$spool"/failed ! -type d -print0)
  ((${#paths[@]} == 1)) || fail "$case_name: $(printf %q "$1") found ${#paths[@]} times in the spool"
  found_at=${paths[0]}
}

# ENTRY PLACE: the entry is at inbox/ENTRY, or at PLACE/C/ENTRY in a claim
# folder of its own (work, done, failed).
in_place() {
  find_entry "$1"
  if [[ $2 == inbox ]]; then
    [[ $found_at == "inbox/$1" ]]
  else
    [[ $found_at =~ ^$2/[0-9]{12}/ && ${found_at#"$2"/????????????/} == "$1" ]]
  fi || fail "$case_name: $(printf %q "$1") is at $(printf %q "$found_at"), not in $2/"
}

# ENTRY:PLACE...: each in its place, holding what was delivered.
check_places() {
  local arg entry place
  for arg in "$@"; do
    entry=${arg%:*}
    place=${arg##*:}
    in_place "$entry" "$place"
    cmp -s "$spool/$found_at" "$work/orig/${entry##*/}" ||
      fail "$case_name: $(printf %q "$found_at") is not the file as delivered"
  done
}

# STRICT [ENTRY:PLACE ...]: every stored employee-day in a list, with
# STRICT 1 in exactly one (where no run of the case was cut short, no day's
# bookings are split over two runs); each entry in its place (check_places).
# Lines of orig files that are also in $work/refused are not expected in
# the database; nothing of aside/ is.
check_case() {
  local strict=$1 expected stored day lists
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
  check_places "$@"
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

# --- The cases.

case_layout() {
  local row folder mode owner
  case_name="the package's spool"
  for row in "${spool_layout[@]}"; do
    read -r folder mode owner <<<"$row"
    [[ $(stat -c '%a %U:%G' "/var/spool/dorvek/$folder") == "$(printf %o $((8#$mode))) $owner" ]] ||
      fail "$case_name: /var/spool/dorvek/$folder is $(stat -c '%a %U:%G' "/var/spool/dorvek/$folder"), not $mode $owner"
  done
  note "$case_name: passed"
}

case_terminals() {
  new_case "two files from two terminals"
  make_file a.txt 10000000 3
  make_file b.txt 20000000 3
  make_file c.txt 30000000 2
  deliver a.txt T1
  deliver b.txt T2 collector2
  deliver c.txt
  run_spool 0
  [[ $(mariadb --no-defaults -uroot -N -e "SELECT GROUP_CONCAT(DISTINCT CONCAT(LEFT(BchPnr, 1), BchTrm)
        ORDER BY BchPnr) FROM WERK2.Kvn321Bch") == "1T1,2T2,3CI" ]] || fail "$case_name: terminal names not stored"
  check_metrics 'dorvek_last_run_exit_status 0' 'dorvek_last_run_files{result="done"} 3' \
    'dorvek_spool_inbox_files 0' 'dorvek_spool_outbox_lists 3' 'dorvek_last_run_bookings{outcome="stored"} 32'
  check_case 1 T1/a.txt:done T2/b.txt:done c.txt:done
}

case_untaken() {
  local i lists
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
}

case_server_down() {
  new_case "server down, then up again"
  make_file d.txt 50000000 3
  private_server_halt
  deliver d.txt
  run_spool 255
  [[ -z $(ls "$spool/outbox") ]] || fail "$case_name: a list from a run that stored nothing"
  check_metrics 'dorvek_last_run_exit_status 255' 'dorvek_spool_claimed_files 1' 'dorvek_spool_inbox_files 0'
  private_server_resume
  run_spool 0
  check_case 1 d.txt:done
}

case_refused() {
  new_case "a booking the server refuses"
  make_file r.txt 60000000 2
  printf '%-20s%08d31.02.200907:00KO   1005200-Lager\n' WERK2 60009999 >>"$work/orig/r.txt"
  tail -n 1 "$work/orig/r.txt" >"$work/refused"
  make_file e.txt 61000000 2
  deliver r.txt
  sleep 0.01
  deliver e.txt
  run_spool 255
  # The refused file does not stop the next one.
  in_place e.txt "done"
  run_spool 255
  run_spool 255
  check_metrics 'dorvek_last_run_files{result="failed"} 1' 'dorvek_spool_failed_files 1' 'dorvek_spool_claimed_files 0'
  check_case 1 r.txt:failed e.txt:done
  : >"$work/refused"
}

case_renamed_in() {
  local runner status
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
}

case_stop() {
  local runner status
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
}

case_two_runners() {
  local i first second pid status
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
}

case_kill() {
  local seed i round runner victim dorvek_kills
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
  check_metrics 'dorvek_last_run_exit_status 0' 'dorvek_spool_claimed_files 0' 'dorvek_spool_failed_files 0'
  check_case 0 k1.txt:done k2.txt:done k3.txt:done k4.txt:done
}

case_long_names() {
  local a b terminal
  new_case "names at the file system's limit"
  a=$(printf 'a%.0s' {1..246}).txt
  b=$(printf 'b%.0s' {1..246}).txt
  terminal=$(printf 'T%.0s' {1..200})
  make_file "$a" 11000000 2
  make_file "$b" 12000000 2
  make_file after.txt 13000000 2
  deliver "$a"
  deliver "$b" "$terminal"
  deliver after.txt
  run_spool 0
  [[ $(mariadb --no-defaults -uroot -N -e "SELECT GROUP_CONCAT(DISTINCT BchTrm) FROM WERK2.Kvn321Bch
        WHERE BchPnr LIKE '12%'") == "$terminal" ]] || fail "$case_name: the long terminal name not stored"
  check_case 1 "$a:done" "$terminal/$b:done" after.txt:done
}

case_blocked_folder() {
  new_case "a terminal folder the runner cannot write"
  make_file o1.txt 14000000 2
  make_file t9.txt 15000000 2
  make_file n1.txt 16000000 2
  make_file n2.txt 17000000 2
  deliver o1.txt T1
  deliver t9.txt T9
  as_user collector1 chmod 2750 "$spool/inbox/T9"
  deliver n1.txt
  deliver n2.txt T2
  run_spool 255
  grep -q '^dorvek-run: .*inbox/T9.*Permission denied' "$work/run.err" ||
    fail "$case_name: the run did not say which folder it left: $(cat "$work/run.err")"
  [[ $(cd "$spool/inbox" && find . -type f) == ./T9/t9.txt ]] ||
    fail "$case_name: left in inbox/: $(cd "$spool/inbox" && find . -type f | tr '\n' ' ')"
  check_places T1/o1.txt:done T9/t9.txt:inbox n1.txt:done T2/n2.txt:done
  check_metrics 'dorvek_last_run_exit_status 255' 'dorvek_last_run_blocked_folders 1'
  as_user collector1 chmod 2770 "$spool/inbox/T9"
  run_spool 0
  check_case 1 T1/o1.txt:done T9/t9.txt:done n1.txt:done T2/n2.txt:done
}

case_outbox() {
  local lists next n name planted=() others=()
  new_case "the outbox and the sequence"
  make_file q1.txt 18000000 2
  deliver q1.txt
  run_spool 0
  lists=("$spool"/outbox/rzl-*.txt)
  [[ -f ${lists[0]} ]] || fail "$case_name: no list published"
  ! as_user collector1 cat "$spool/sequence" >/dev/null 2>&1 || fail "$case_name: a collector reads the sequence"
  ! as_user collector1 touch "$spool/outbox/rzl-999999999999.txt" 2>/dev/null &&
    [[ ! -e $spool/outbox/rzl-999999999999.txt ]] || fail "$case_name: a collector makes a file in outbox/"
  ! as_user collector1 rm -f "${lists[0]}" 2>/dev/null && [[ -f ${lists[0]} ]] ||
    fail "$case_name: a collector removes a list"
  as_user recalc cat "${lists[0]}" >"$work/taken/${lists[0]##*/}" || fail "$case_name: the recalculation cannot read a list"
  as_user recalc rm "${lists[0]}" || fail "$case_name: the recalculation cannot remove a list"
  # The recalculation plants lists under each number the next run may use
  # for its own (read as root): the run publishes under another one.
  next=$((10#$(tr -dc 0-9 <"$spool/sequence")))
  for ((n = next; n < next + 3; n++)); do
    name=$(printf 'rzl-%012d.txt' "$n")
    as_user recalc bash -c 'echo gepflanzt >"$1"' _ "$spool/outbox/$name" || fail "$case_name: the recalculation cannot plant $name"
    planted+=("$name")
  done
  make_file q2.txt 19000000 2
  deliver q2.txt
  run_spool 0
  for name in "${planted[@]}"; do
    [[ $(<"$spool/outbox/$name") == gepflanzt ]] || fail "$case_name: the planted $name was changed"
  done
  for name in "$spool"/outbox/rzl-*.txt; do
    [[ " ${planted[*]} " == *" ${name##*/} "* ]] || others+=("${name##*/}")
  done
  [[ ${#others[@]} -eq 1 ]] || fail "$case_name: the run published ${#others[@]} lists: ${others[*]}"
  n=${others[0]#rzl-}
  ((10#${n%.txt} >= next + 3)) || fail "$case_name: the run's list ${others[0]} is not above the planted names"
  for name in "${planted[@]}"; do
    as_user recalc rm "$spool/outbox/$name"
  done
  check_case 1 q1.txt:done q2.txt:done
}

case_lock() {
  local holder
  new_case "the lock"
  # Made by hand before the first run (umask 022): readable by all.
  install -o dorvek -g dorvek -m 0644 /dev/null "$spool/lock"
  make_file l1.txt 20000000 2
  deliver l1.txt
  run_spool 0
  ! as_user collector1 bash -c ': <"$1"' _ "$spool/lock" 2>/dev/null || fail "$case_name: a collector opens the lock"
  # A collector that would hold the lock for 30 s, while a run starts.
  as_user collector1 bash -c 'if (: <"$1") 2>/dev/null; then exec 9<"$1"; flock 9; echo held; exec sleep 30; fi
    echo refused' _ "$spool/lock" >"$work/holder.out" 2>&1 &
  holder=$!
  helpers+=("$holder")
  db_wait 10 grep -q -e held -e refused "$work/holder.out" || fail "$case_name: the collector never tried"
  make_file l2.txt 21000000 2
  deliver l2.txt
  # A run held up by the collector is killed, and its status fails the case.
  run_limit=20
  run_spool 0
  kill "$holder" 2>/dev/null || true
  wait "$holder" 2>/dev/null || true
  check_case 1 l1.txt:done l2.txt:done
}

case_steer() {
  local setaside name swapper swaps end runs=0
  new_case "a terminal folder swapped with a link into failed/"
  # collector2's file fails after one run: for now the server
  # refuses its personnel numbers.
  mariadb --no-defaults -uroot -e "ALTER TABLE WERK2.Kvn321Bch ADD CONSTRAINT gesperrt CHECK (BchPnr NOT LIKE '99%')"
  make_file f.txt 99000000 2 "$work/aside"
  deliver f.txt "" collector2
  spool_env=(DORVEK_ATTEMPTS=1)
  run_spool 255
  mariadb --no-defaults -uroot -e 'ALTER TABLE WERK2.Kvn321Bch DROP CONSTRAINT gesperrt'
  setaside=$(cd "$spool" && find failed ! -type d -name '*f.txt')
  [[ $(wc -l <<<"$setaside") -eq 1 && -f $spool/$setaside ]] || fail "$case_name: f.txt did not fail"
  name=${setaside##*/}
  # collector1 keeps a file of that name in its folder T5 and swaps the
  # folder with a link to the one that holds the failed file, while runs
  # take files: no run may reach through the link.
  make_file mine.txt 25000000 1 "$work/aside"
  as_user collector1 python3 "$root/scripts/lib/swap-folder.py" "$spool/inbox" T5 T5x "$spool/${setaside%/*}" \
    "$name" "$work/aside/mine.txt" 5 >"$work/swap.out" 2>&1 &
  swapper=$!
  helpers+=("$swapper")
  end=$((SECONDS + 6))
  spool_service
  while ((SECONDS < end)); do
    timeout -s KILL 60 "${service[@]}" >>"$work/steer.out" 2>>"$work/steer.err" || true
    runs=$((runs + 1))
  done
  wait "$swapper" || fail "$case_name: the swapping failed: $(cat "$work/swap.out")"
  swaps=$(<"$work/swap.out")
  note "$case_name: $runs runs, $swaps exchanges"
  ((swaps > 0)) || fail "$case_name: nothing was swapped"
  [[ -n $(find "$spool/done" -name "*$name" ! -type d) ]] || fail "$case_name: no run took a file from the swapped folder"
  [[ -f $spool/$setaside ]] && cmp -s "$spool/$setaside" "$work/aside/f.txt" ||
    fail "$case_name: collector2's file left $setaside, taken through the link; its bytes now in: $(cd "$spool" &&
      find work done failed -type f -exec cmp -s {} "$work/aside/f.txt" \; -print | tr '\n' ' ')"
  (($(stored_count 99) == 0)) || fail "$case_name: $(stored_count 99) bookings of collector2's failed file stored"
  note "$case_name: passed"
}

# ID|KIND|ENTRY|REASON: an entry a collector delivers that a run sets aside
# in failed/C/ENTRY with a reason holding REASON, taking the files before
# and after it (DORVEK_MAX_BYTES=4096 in these runs).
aside_rows=(
  "fifo|fifo|p.txt|keine gewoehnliche Datei"
  "fifo_in_terminal|fifo|T3/p.txt|keine gewoehnliche Datei"
  "link|link|l.txt|keine gewoehnliche Datei"
  "private|private|u.txt|nicht lesbar"
  "large|large|x.txt|DORVEK_MAX_BYTES"
  $'terminal_control|file|T\x01X/t.txt|kein Text'
  $'terminal_not_utf8|file|\xfcber/t.txt|kein Text'
  "terminal_not_latin1|file|T€/t.txt|kein Text"
)

# ID
case_aside() {
  local row id kind entry reason name terminal= dir claim grund
  for row in "${aside_rows[@]}"; do
    IFS='|' read -r id kind entry reason <<<"$row"
    [[ $id != "$1" ]] || break
  done
  [[ $id == "$1" ]] || fail "no spool case aside:$1"
  name=${entry##*/}
  [[ $entry != */* ]] || terminal=${entry%/*}
  dir=$spool/inbox${terminal:+/$terminal}
  new_case "set aside: $id"
  spool_env=(DORVEK_MAX_BYTES=4096)
  make_file before.txt 22000000 2
  make_file after.txt 23000000 2
  deliver before.txt
  case $kind in
    fifo)
      as_user collector1 bash -c 'umask 027; [[ -d $1 ]] || { mkdir "$1" && chmod 2770 "$1"; }
        mkfifo "$1/.$2" && mv "$1/.$2" "$1/$2"' _ "$dir" "$name" ;;
    link)
      make_file "$name" 99100000 2 "$work/aside"
      as_user collector1 ln -s "$work/aside/$name" "$dir/$name" ;;
    private)
      make_file "$name" 99200000 2 "$work/aside"
      deliver "$name" "$terminal"
      as_user collector1 chmod 0600 "$dir/$name" ;;
    large)
      make_file "$name" 99300000 30 "$work/aside"
      deliver "$name" "$terminal" ;;
    file)
      make_file "$name" 99400000 2 "$work/aside"
      deliver "$name" "$terminal" ;;
  esac || fail "$case_name: the entry could not be made"
  deliver after.txt
  run_spool 255
  in_place "$entry" failed
  case $kind in
    fifo) [[ -p $spool/$found_at ]] ;;
    link) [[ -L $spool/$found_at && $(readlink "$spool/$found_at") == "$work/aside/$name" ]] ;;
    *) [[ -f $spool/$found_at && ! -L $spool/$found_at ]] && cmp -s "$spool/$found_at" "$work/aside/$name" ;;
  esac || fail "$case_name: $(printf %q "$found_at") is not the entry as delivered"
  claim=$spool/${found_at:0:19}
  grund=$claim/.grund
  [[ -f $grund ]] || fail "$case_name: no reason in ${found_at:0:19}/"
  [[ $(wc -l <"$grund") -eq 1 && $(tail -c 1 "$grund") == "" ]] && iconv -f UTF-8 -t UTF-8 "$grund" >/dev/null ||
    fail "$case_name: the reason is not one line of UTF-8: $(cat -v "$grund")"
  grep -q -F "$reason" "$grund" || fail "$case_name: the reason '$(cat "$grund")' does not say '$reason'"
  check_places before.txt:done after.txt:done
  check_metrics 'dorvek_last_run_exit_status 255' 'dorvek_last_run_files{result="failed"} 1' \
    'dorvek_last_run_files{result="done"} 2'
  run_spool 0
  check_case 1 before.txt:done after.txt:done
}

case_full_disk() {
  local e runner status stored
  new_case "a full disk" 8M
  # One booking to each employee-day: no other booking of the day can
  # bring it back into the lists.
  for ((e = 0; e < 1000; e++)); do
    printf '%-20s%08d02.03.200907:%02dKO   1005200-Lager\n' WERK2 $((24000000 + e)) $((e % 60))
  done >"$work/orig/big.txt"
  deliver big.txt
  spool_service
  "${service[@]}" >"$work/run.out" 2>"$work/run.err" &
  runner=$!
  db_wait 60 eval '(($(grep -c geschrieben "$work/run.out") >= 200))' || fail "$case_name: the run did not get going"
  # Full from here on: the list runs out of space within a page of lines.
  dd if=/dev/zero of="$spool/filler" bs=1M 2>/dev/null || true
  status=0
  wait "$runner" || status=$?
  ((status != 0)) || fail "$case_name: the run on a full disk ended with status 0"
  stored=$(stored_count 24)
  ((stored < 1000)) || fail "$case_name: all 1000 bookings stored on a full disk"
  note "$case_name: $stored bookings stored before the disk was full"
  rm "$spool/filler"
  run_spool 0
  check_case 0 big.txt:done
  umount "$spool"
}

case_kept_open() {
  local holder
  new_case "a delivered file its collector keeps open"
  make_file w.txt 26000000 2
  # Other personnel numbers, the same length.
  sed 's/^\(.\{20\}\)26/\127/' "$work/orig/w.txt" >"$work/aside/rewritten"
  rm -f "$work/go"
  mkfifo -m 0644 "$work/go"
  as_user collector1 bash -c 'umask 027; cp "$2" "$1/.w.txt" && exec 3<>"$1/.w.txt" && mv "$1/.w.txt" "$1/w.txt" &&
    echo delivered && read -r _ <"$4" && cat "$3" >&3' _ "$spool/inbox" "$work/orig/w.txt" "$work/aside/rewritten" \
    "$work/go" >"$work/holder.out" 2>&1 &
  holder=$!
  helpers+=("$holder")
  db_wait 10 grep -q delivered "$work/holder.out" || fail "$case_name: not delivered: $(cat "$work/holder.out")"
  run_spool 0
  # After the run, the collector rewrites the file through its descriptor.
  timeout 10 bash -c 'echo >"$1"' _ "$work/go" || fail "$case_name: the collector did not wait"
  wait "$holder" || fail "$case_name: the collector could not rewrite: $(cat "$work/holder.out")"
  find "$spool/done" -type f -name '*w.txt' -exec cmp -s {} "$work/orig/w.txt" \; -print | grep -q . ||
    fail "$case_name: done/ holds what the collector wrote after the run, not what was transferred"
  check_case 1 w.txt:done
}

# ID ENTRY PNR: a file whose name (or terminal folder's) is odd, taken.
name_case() {
  new_case "a name: $1"
  make_file "${2##*/}" "$3" 2
  if [[ $2 == */* ]]; then deliver "${2##*/}" "${2%/*}"; else deliver "$2"; fi
  run_spool 0
}

case_name_forged_line() {
  name_case "a line break and a forged line" $'x\ndorvek-run: Datei gefaelscht' 28000000
  ! grep -h '^dorvek-run: Datei gefaelscht' "$work/run.out" "$work/run.err" ||
    fail "$case_name: a name began a line of the runner"
  check_case 1 $'x\ndorvek-run: Datei gefaelscht:done'
}

case_name_escape() {
  # run_spool fails on the raw ESC.
  name_case "an escape sequence" $'y\e[31mrot.txt' 29000000
  check_case 1 $'y\e[31mrot.txt:done'
}

case_name_latin1_terminal() {
  name_case "a terminal folder in UTF-8 within Latin-1" Küche/k.txt 31000000
  [[ $(mariadb --no-defaults -uroot -N -e "SELECT GROUP_CONCAT(DISTINCT HEX(BchTrm)) FROM WERK2.Kvn321Bch") == 4BFC636865 ]] ||
    fail "$case_name: the terminal is not stored as Küche in Latin-1"
  check_case 1 Küche/k.txt:done
}

: >"$work/refused"
spool_cases=(layout terminals untaken server_down refused renamed_in stop two_runners kill
  long_names blocked_folder outbox lock steer)
for row in "${aside_rows[@]}"; do
  spool_cases+=("aside:${row%%|*}")
done
spool_cases+=(full_disk kept_open name_forged_line name_escape name_latin1_terminal)
for id in ${DORVEK_SPOOL_CASES:-${spool_cases[*]}}; do
  if [[ $id == aside:* ]]; then
    case_aside "${id#aside:}"
  else
    declare -F "case_$id" >/dev/null || fail "no spool case $id"
    "case_$id"
  fi
done
if [[ -n $exporter ]]; then
  kill "$exporter"
  wait "$exporter" 2>/dev/null || true
  exporter=
fi
