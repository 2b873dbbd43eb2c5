# shellcheck shell=bash
# dorVek-spool against the installed package, sourced by
# scripts/check-package.sh after scripts/lib/check-spool.sh: status in text and
# JSON with its exit status, a failed file put back by retry and
# transferred by the next run, add-terminal with a collector's file through
# the new folder, and the refusal of a user who is not the service's.
#
# Uses from the sourcing scripts: work, fail, note, as_service, spool,
# new_case, make_file, deliver, run_spool, check_case; the users dorvek and
# collector1 (a member of dorvek-collect).

# COMMAND ARGS...: on the case's spool; status with the runner's metrics.
spool_tool() {
  local metrics=()
  [[ $1 != status ]] || metrics=(--metrics "$work/textfile/dorvek.prom")
  /usr/bin/dorVek-spool "$@" --spool "$spool" "${metrics[@]}"
}

# EXPECTED_STATUS ARGS...: the output in $tool_out.
expect_tool() {
  local expected=$1 status=0
  shift
  tool_out=$(spool_tool "$@" 2>"$work/tool.err") || status=$?
  [[ $status -eq $expected ]] ||
    fail "$case_name: dorVek-spool $*: status $status, not $expected: $(cat "$work/tool.err") $tool_out"
}

# FIELD EXPECTED: a field of the JSON in $tool_out, read by a real parser.
json_field() {
  local value
  value=$(python3 -c 'import json, sys; d = json.load(sys.stdin); print(eval(sys.argv[1], {"d": d}))' "$1" \
    <<<"$tool_out") || fail "$case_name: status --json is not JSON: $tool_out"
  [[ $value == "$2" ]] || fail "$case_name: $1 is $value, not $2"
}

new_case "dorVek-spool: a failed file, put back, transferred"
make_file big.txt 96000000 2
deliver big.txt T1
# Larger than this run allows: fails with its reason.
as_service DORVEK_SPOOL="$spool" DORVEK_TERMINAL=CI DORVEK_MAX_BYTES=64
status=0
"${service[@]}" >"$work/run.out" 2>"$work/run.err" || status=$?
[[ $status -eq 255 ]] || fail "$case_name: the run with a file too large ended with $status"
expect_tool 1 status
grep -q '^  000000000001: T1/big.txt, 0 abgewiesene Laeufe, Grund: groesser als DORVEK_MAX_BYTES' <<<"$tool_out" ||
  fail "$case_name: status does not show the failed file: $tool_out"
grep -q '^Letzter Lauf: .*, Status 255, ' <<<"$tool_out" || fail "$case_name: status does not show the last run: $tool_out"
expect_tool 1 status --json
json_field 'd["needs_attention"], sorted(p["kind"] for p in d["problems"])' "(True, ['failed_files', 'last_run_failed'])"
json_field 'd["failed"][0]["id"], d["failed"][0]["file"], d["last_run"]["files_failed"]' "('000000000001', 'T1/big.txt', 1)"

expect_tool 0 retry failed/000000000001
[[ $tool_out == "failed/000000000001: zurueck nach inbox/T1/big.txt" ]] || fail "$case_name: retry said: $tool_out"
[[ -z $(ls "$spool/failed") ]] || fail "$case_name: retry left something in failed/"
run_spool 0
check_case 1 T1/big.txt:done
expect_tool 0 status
[[ $tool_out == *$'\nNichts zu tun.' ]] || fail "$case_name: status after the transfer: $tool_out"
expect_tool 0 status --json
json_field 'd["needs_attention"], d["last_run"]["exit_status"], d["last_run"]["files_done"]' "(False, 0, 1)"

new_case "dorVek-spool: add-terminal, then a collector's file through it"
units=$work/units
mkdir -p "$units"
expect_tool 0 add-terminal T7 --unit-dir "$units"
[[ $(stat -c '%U:%G %a' "$spool/inbox/T7") == "dorvek:dorvek-collect 3770" ]] ||
  fail "$case_name: inbox/T7 is $(stat -c '%U:%G %a' "$spool/inbox/T7")"
grep -qx "PathChanged=$spool/inbox/T7" "$units/dorvek.path.d/terminal-T7.conf" ||
  fail "$case_name: no watch on inbox/T7 in the drop-in"
make_file t7.txt 97000000 2
chmod 0755 "$work/orig"
# shellcheck disable=SC2016
setpriv --reuid=collector1 --regid=collector1 --init-groups \
  sh -c 'cp "$1" "$2/.t7.txt" && mv "$2/.t7.txt" "$2/t7.txt"' sh "$work/orig/t7.txt" "$spool/inbox/T7" ||
  fail "$case_name: collector1 cannot deliver into inbox/T7"
run_spool 0
[[ $(mariadb --no-defaults -uroot -N -e "SELECT DISTINCT BchTrm FROM WERK2.Kvn321Bch") == T7 ]] ||
  fail "$case_name: the bookings of inbox/T7 are not stored with terminal T7"
check_case 1 T7/t7.txt:done
expect_tool 1 add-terminal .T8 --unit-dir "$units"
[[ ! -e $spool/inbox/.T8 ]] || fail "$case_name: add-terminal made a folder the runner passes over"

new_case "dorVek-spool: only root, dorvek and the spool's owner"
status=0
setpriv --reuid=dorvek --regid=dorvek --init-groups /usr/bin/dorVek-spool status --spool "$spool" >/dev/null ||
  fail "$case_name: the service user was refused"
setpriv --reuid=collector1 --regid=collector1 --init-groups /usr/bin/dorVek-spool status --spool "$spool" \
  >"$work/tool.out" 2>"$work/tool.err" || status=$?
if [[ $status -ne 2 || -s $work/tool.out || $(wc -l <"$work/tool.err") -ne 1 ]] ||
   ! grep -q '^dorVek-spool: nur root, der Dienstbenutzer dorvek ' "$work/tool.err"; then
  fail "$case_name: collector1 was not refused with one line: status $status, $(cat "$work/tool.err")"
fi
note "$case_name: passed"
