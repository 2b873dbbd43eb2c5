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
# After --single, --cluster or --sanitize, further arguments go to ctest:
#   scripts/test.sh --cluster -R SixRuns --repeat until-fail:8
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
    ;;
  --single) phases=(single) ;;
  --cluster) phases=(cluster) ;;
  "") ;;
  *)
    echo "usage: $0 [--single|--cluster|--sanitize [CTEST-ARGUMENT...]]" >&2
    exit 2
    ;;
esac
extra_ctest_args=("${@:2}")

scripts/install-deps.sh
cmake -S . -B "$build" "${cmake_args[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)"

# PHASE: the servers it needs, started in a directory of their own, the
# tests, and the servers stopped again.
run_phase() {
  local servers dir_variable ctest_args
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
  trap '"$root/scripts/$servers" stop "$dir" || true; rm -rf "$dir"' EXIT
  "scripts/$servers" start "$dir" >/dev/null
  (
    source "$dir/env"
    export "$dir_variable=$dir"
    cd "$build"
    ctest "${ctest_args[@]}" "${extra_ctest_args[@]}"
  )
  "scripts/$servers" stop "$dir"
  rm -rf "$dir"
  trap - EXIT
}

for phase in "${phases[@]}"; do
  run_phase "$phase"
done
