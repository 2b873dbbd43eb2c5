# shellcheck shell=bash
# Sourced first by the commands in scripts/ that build or need a server:
# the tree's root as the working directory, cleanup on every way out, the
# build, and a private database server.
#
# Every way out (the end, a failure, Ctrl-C, SIGTERM) runs the steps given
# to at_exit, the last one first, and then removes the private server.
# Ctrl-C ends the script with 130, SIGTERM with 143, and a second Ctrl-C
# does not cut the cleanup short. A signal is handled once the command in
# the foreground ends: one that may take long, such as ctest, belongs in
# the background with `wait`.

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"

exit_steps=()
# COMMAND [ARG...]: run on the way out, before the steps given earlier.
at_exit() {
  exit_steps+=("$(printf '%q ' "$@")")
}
run_exit_steps() {
  trap '' INT TERM
  local i
  for ((i = ${#exit_steps[@]} - 1; i >= 0; i--)); do
    eval "${exit_steps[i]}" || true
  done
  private_server_remove
}
trap run_exit_steps EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# BUILD_DIR [-DOPTION...] [TARGET...]: installs what is missing and builds
# the targets (all without one), a Release build unless an option says
# otherwise. Errors reach stderr; the rest of the build's chatter does not.
build_tree() {
  local dir=$1 options=(-DCMAKE_BUILD_TYPE=Release) targets=() arg
  shift
  for arg in "$@"; do
    if [[ $arg == -D* ]]; then options+=("$arg"); else targets+=("$arg"); fi
  done
  ((${#targets[@]} == 0)) || targets=(--target "${targets[@]}")
  scripts/install-deps.sh
  echo "building in $dir/" >&2
  cmake -S . -B "$dir" "${options[@]}" >/dev/null
  cmake --build "$dir" -j"$(nproc)" "${targets[@]}" >/dev/null
}

# A private server for this script: single (scripts/sandbox-db.sh) or
# cluster (scripts/cluster-db.sh, three Galera nodes), in a new directory
# /tmp/dorvek-SCRIPT-db.XXXXXX (not inside a directory of mode 0700: the
# server's OS user must reach it). Its env is sourced into this shell, and
# server_dir names the directory. On every way out, after the steps given
# to at_exit (which may still need the server), the servers are stopped and
# the directory removed.
server_script='' server_dir='' server_env=()
private_server() {
  case $1 in
    single) server_script=sandbox-db.sh ;;
    cluster) server_script=cluster-db.sh ;;
    *) echo "private_server: single or cluster, not $1" >&2; return 2 ;;
  esac
  server_dir=$(mktemp -d "/tmp/dorvek-$(basename "$0" .sh)-db.XXXXXX")
  echo "scripts/$server_script: servers in $server_dir" >&2
  private_server_resume
}

# Starts the servers again in server_dir, after private_server_halt.
private_server_resume() {
  "$root/scripts/$server_script" start "$server_dir" >/dev/null
  # shellcheck source=/dev/null
  source "$server_dir/env"
  mapfile -t server_env < <(sed -n 's/^export \([A-Za-z0-9_]*\)=.*/\1/p' "$server_dir/env")
}

# Stops the servers and keeps their directory, for a while without them.
private_server_halt() {
  "$root/scripts/$server_script" stop "$server_dir"
}

# Stops the servers, removes their directory and unsets what their env set
# (safe to repeat).
private_server_remove() {
  [[ -n $server_dir ]] || return 0
  "$root/scripts/$server_script" stop "$server_dir" || true
  rm -rf "$server_dir"
  server_dir=''
  ((${#server_env[@]} == 0)) || unset "${server_env[@]}"
  server_env=()
}
