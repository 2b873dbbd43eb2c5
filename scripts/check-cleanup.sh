#!/usr/bin/env bash
# CI: a test run that fails or is interrupted leaves nothing behind. Three
# runs of scripts/test.sh --single, each with only the tests forced_failure
# and SandboxAccess.*: one in which forced_failure fails, one stopped with
# Ctrl-C (SIGINT to its process group, as a terminal sends it) and one with
# SIGTERM to the script alone (as kill sends it) while the tests run. After
# each, no process of the run may still run (its server above all) and its
# server directory must be gone. Every wait is bounded.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

log=$(mktemp /tmp/dorvek-check-cleanup.XXXXXX)
trap 'rm -f "$log"' EXIT

# The processes of run TOKEN, whose server directory is DIR: they carry
# DORVEK_CLEANUP_RUN=TOKEN in their environment or name DIR on their
# command line (the servers do both).
run_processes() {  # TOKEN DIR
  local proc
  for proc in /proc/[0-9]*; do
    if grep -qsxzF "DORVEK_CLEANUP_RUN=$1" "$proc/environ" ||
      { [[ -n $2 ]] && grep -qsF "$2" "$proc/cmdline"; }; then
      echo "${proc#/proc/}"
    fi
  done
}

# Waits up to SECONDS for the command to succeed.
wait_for() {  # SECONDS COMMAND...
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.5
  done
}

# True once the process has ended (bash reaps its children as they end).
ended() { ! kill -0 "$1" 2>/dev/null; }

# True once the test forced_failure runs, or the run (PID) has ended.
started_or_ended() { grep -q 'Start.*forced_failure' "$log" || ended "$1"; }

# One run: HOW is fail, INT or TERM. What it must end with: the forced
# failure reported, or the status of an exit on that signal.
check_run() {
  local how=$1 token="$$-$1" seconds=0 pid dir status=0 late='' left ok
  [[ $how == fail ]] || seconds=300
  # setsid: a process group of its own for a SIGINT to go to; env: a
  # background job starts with SIGINT ignored, and the script would keep it.
  setsid env --default-signal=INT,TERM DORVEK_CLEANUP_RUN="$token" \
    DORVEK_FORCED_FAILURE="$seconds" \
    scripts/test.sh --single -R '^(forced_failure|SandboxAccess\.)' >"$log" 2>&1 &
  pid=$!
  # Bounded: building, if need be, and the tests; after a signal, the
  # cleanup (a server takes at most a minute to stop).
  case $how in
    INT | TERM)
      wait_for 900 started_or_ended "$pid" || late=yes
      if [[ $how == INT ]]; then kill -INT -- "-$pid"; else kill -TERM "$pid"; fi 2>/dev/null || true
      wait_for 120 ended "$pid" || late=yes
      ;;
    *) wait_for 900 ended "$pid" || late=yes ;;
  esac
  [[ -z $late ]] || kill -KILL -- "-$pid" 2>/dev/null || true
  wait "$pid" || status=$?
  case $how in
    fail) ok=$(grep -c 'forced_failure (Failed)' "$log" || true) ;;
    INT) ok=$((status == 130)) ;;
    TERM) ok=$((status == 143)) ;;
  esac
  dir=$(sed -n 's/^scripts\/sandbox-db\.sh: servers in //p' "$log")
  mapfile -t left < <(run_processes "$token" "$dir")
  if [[ -z $late && $status -ne 0 && $ok -eq 1 && -n $dir && ! -e $dir && ${#left[@]} -eq 0 ]]; then
    echo "check-cleanup: run '$how': status $status, nothing left behind"
    return 0
  fi
  cat "$log" >&2
  echo "check-cleanup: run '$how' ended with status $status" >&2
  [[ $ok -eq 1 ]] || echo "check-cleanup: not the forced failure or an exit on the signal" >&2
  [[ -z $late ]] || echo "check-cleanup: the run did not end in time" >&2
  [[ -n $dir ]] || echo "check-cleanup: the run named no server directory" >&2
  [[ -z $dir || ! -e $dir ]] || echo "check-cleanup: $dir is left behind" >&2
  if [[ ${#left[@]} -gt 0 ]]; then
    echo "check-cleanup: processes of the run still there:" >&2
    ps -o pid,user,args -p "$(IFS=,; echo "${left[*]}")" >&2 || true
    kill -KILL "${left[@]}" 2>/dev/null || true
  fi
  [[ -z $dir ]] || rm -rf "$dir"
  exit 1
}

check_run fail
check_run INT
check_run TERM
