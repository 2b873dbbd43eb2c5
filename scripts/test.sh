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
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

build=build
cmake_args=(-DCMAKE_BUILD_TYPE=Release)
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

scripts/install-deps.sh
cmake -S . -B "$build" "${cmake_args[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)"

# What the phase under way started: its servers (the script, their
# directory) and ctest's process group. stop_phase stops and removes them;
# on the way out of the script a second Ctrl-C does not cut it short.
servers='' dir='' tests=''
stop_phase() {
  local i
  if [[ -n $tests ]]; then
    # TERM, KILL after ten seconds; a zombie is gone already.
    kill -TERM -- "-$tests" 2>/dev/null || true
    for ((i = 0; i < 100; i++)); do
      pgrep -g "$tests" -r R,S,D >/dev/null || break
      sleep 0.1
    done
    kill -KILL -- "-$tests" 2>/dev/null || true
    tests=''
  fi
  if [[ -n $dir ]]; then
    "$root/scripts/$servers" stop "$dir" || true
    rm -rf "$dir"
    dir=''
  fi
}
trap 'trap "" INT TERM; stop_phase' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# PHASE: the servers it needs, started in a directory of their own, the
# tests, and the servers stopped again.
run_phase() {
  local dir_variable ctest_args status=0
  if [[ $1 == single ]]; then
    servers=sandbox-db.sh
    dir_variable=DORVEK_SANDBOX_DIR
    ctest_args=(--output-on-failure --timeout 600 -j2 -LE cluster)
  else
    servers=cluster-db.sh
    dir_variable=DORVEK_CLUSTER_DIR
    # One at a time, every case breaks the cluster; -V: the log shows how
    # each run went, its failover lines included.
    ctest_args=(-V --timeout 900 -L cluster)
  fi
  dir=$(mktemp -d /tmp/dorvek-db.XXXXXX)
  echo "scripts/$servers: servers in $dir"
  "scripts/$servers" start "$dir" >/dev/null
  # ctest waited for in the background, in a process group of its own: a
  # signal to this script ends the wait at once, and stop_phase ends every
  # test with ctest.
  (
    source "$dir/env"
    export "$dir_variable=$dir"
    cd "$build"
    exec setsid ctest "${ctest_args[@]}" "${more_ctest_args[@]}"
  ) &
  tests=$!
  wait "$tests" || status=$?
  stop_phase
  return "$status"
}

for phase in "${phases[@]}"; do
  run_phase "$phase"
done
