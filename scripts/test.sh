#!/usr/bin/env bash
# Runs the tests: installs what is missing, builds, starts private database
# servers, runs the tests with ctest and stops the servers again.
#
#   scripts/test.sh              every test: against one server, then the
#                                cluster's fault table (label "cluster")
#                                against a three-node Galera cluster on
#                                loopback; Release build in build/
#   scripts/test.sh --single     every test but the cluster's
#   scripts/test.sh --cluster    the cluster's fault table alone
#   scripts/test.sh --sanitize   the tests against one server under
#                                AddressSanitizer + UndefinedBehaviorSanitizer,
#                                in build-asan/
#
# Further arguments go to ctest, e.g. scripts/test.sh --single -R Transfer.
# Whatever way the run ends (the tests pass or fail, Ctrl-C, SIGTERM), its
# servers are stopped and their directory removed.
set -euo pipefail
# shellcheck source=scripts/lib/entry.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/entry.sh"

build=build
cmake_args=()
phases=(single cluster)
case "${1:-}" in
  --sanitize)
    build=build-asan
    cmake_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DDORVEK_SANITIZE=ON -DDORVEK_BENCHMARKS=OFF)
    export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
    phases=(single)
    shift
    ;;
  --single) phases=(single); shift ;;
  --cluster) phases=(cluster); shift ;;
  --*)
    echo "usage: $0 [--single|--cluster|--sanitize] [CTEST_ARGUMENT...]" >&2
    exit 2
    ;;
esac
more_ctest_args=("$@")

build_tree "$build" "${cmake_args[@]}"

# As root, tests run dorVek-spool add-terminal, which gives the folder to
# the service's user and the collectors' group: the accounts the package
# makes, made here from its own file if missing (as the package would;
# kept afterwards, as the package keeps them on purge).
if [[ $(id -u) -eq 0 ]]; then
  systemd-sysusers "$root/systemd/dorvek.sysusers"
fi

# ctest's process group while it runs: TERM, KILL after ten seconds (a
# zombie is gone already).
tests=''
stop_tests() {
  local i
  [[ -n $tests ]] || return 0
  kill -TERM -- "-$tests" 2>/dev/null || true
  for ((i = 0; i < 100; i++)); do
    pgrep -g "$tests" -r R,S,D >/dev/null || break
    sleep 0.1
  done
  kill -KILL -- "-$tests" 2>/dev/null || true
  tests=''
}

# PHASE: the servers it needs, the tests, and the servers stopped again.
run_phase() {
  local dir_variable ctest_args status=0
  if [[ $1 == single ]]; then
    dir_variable=DORVEK_SANDBOX_DIR
    ctest_args=(--output-on-failure --timeout 600 -j2 -LE cluster)
  else
    dir_variable=DORVEK_CLUSTER_DIR
    # One at a time, every case breaks the cluster; -V: the log shows how
    # each run went, its failover lines included.
    ctest_args=(-V --timeout 900 -L cluster)
  fi
  private_server "$1"
  # ctest waited for in the background, in a process group of its own: a
  # signal to this script ends the wait at once, and stop_tests ends every
  # test with ctest.
  (
    export "$dir_variable=$server_dir"
    cd "$build"
    exec setsid ctest "${ctest_args[@]}" "${more_ctest_args[@]}"
  ) &
  tests=$!
  wait "$tests" || status=$?
  stop_tests
  private_server_remove
  return "$status"
}

at_exit stop_tests
for phase in "${phases[@]}"; do
  run_phase "$phase"
done
