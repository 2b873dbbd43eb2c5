#!/usr/bin/env bash
# Runs the tests: installs what is missing, builds, starts private database
# servers, runs the tests with ctest and stops the servers again.
#
#   scripts/test.sh              every test but the cluster's, against one server; Release build in build/
#   scripts/test.sh --sanitize   the same under AddressSanitizer + UndefinedBehaviorSanitizer, in build-asan/
#   scripts/test.sh --cluster    the cluster's fault table (label "cluster") against a
#                                three-node Galera cluster on loopback; Release build in build/
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

build=build
cmake_args=(-DCMAKE_BUILD_TYPE=Release)
servers=sandbox-db.sh
dir_variable=DORVEK_SANDBOX_DIR
ctest_args=(--output-on-failure --timeout 600 -j2 -LE cluster)
case "${1:-}" in
  --sanitize)
    build=build-asan
    cmake_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DDORVEK_SANITIZE=ON -DDORVEK_BENCHMARKS=OFF)
    export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
    ;;
  --cluster)
    servers=cluster-db.sh
    dir_variable=DORVEK_CLUSTER_DIR
    # One at a time, every case breaks the cluster; -V: the log shows how
    # each run went, its failover lines included.
    ctest_args=(-V --timeout 900 -L cluster)
    ;;
esac

scripts/install-deps.sh
cmake -S . -B "$build" "${cmake_args[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)"

dir=$(mktemp -d /tmp/dorvek-db.XXXXXX)
cleanup() {
  "$root/scripts/$servers" stop "$dir" || true
  rm -rf "$dir"
}
trap cleanup EXIT
"scripts/$servers" start "$dir" >/dev/null
source "$dir/env"
export "$dir_variable=$dir"

cd "$build"
ctest "${ctest_args[@]}"
