#!/usr/bin/env bash
# A private MariaDB server for tests and the demo: its own data directory,
# Unix socket and a free loopback TCP port. Nothing system-wide is touched.
#
#   scripts/sandbox-db.sh start DIR [OPTION...]
#                                     start (creating DIR) and wait until it
#                                     answers; OPTIONs go to the server as well
#   scripts/sandbox-db.sh stop DIR    stop the server started in DIR, by its pid
#   scripts/sandbox-db.sh env DIR     print the exports that point clients at it
#                                     (the password too: for a terminal, not a log)
#
# DIR must be new, empty, or one this script made before: a directory of
# someone else's is refused, never taken over. After start, DIR/env (mode 0600) holds
# MYSQL_UNIX_PORT, MYSQL_TCP_PORT and DORVEK_SANDBOX_PASSWORD. Over the
# socket root needs no password (mariadb -uroot); over TCP (127.0.0.1) it
# needs DORVEK_SANDBOX_PASSWORD, which is also in DIR/root-password. The
# server runs as the OS user mysql when started by root, else as the
# invoking user; see lib/db-common.sh.
set -euo pipefail
# shellcheck source=scripts/lib/db-common.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/db-common.sh"

cmd=${1:-}
dir=${2:-}
if [[ -z "$cmd" || -z "$dir" ]]; then
  echo "usage: $0 start|stop|env DIR" >&2
  exit 2
fi
shift 2
server_options=("$@")

case "$cmd" in
  start)
    db_claim_dir "$dir" data files env root-password install.log error.log mariadbd.pid mysqld.sock
    dir=$db_dir
    if db_server_pid "$dir/mariadbd.pid" >/dev/null; then
      echo "sandbox server already running in $dir" >&2
      exit 0
    fi
    server=$(db_find_bin mariadbd mysqld) || db_die "mariadbd not found (apt-get install mariadb-server)"
    password=$(db_password)
    if [[ ! -d "$dir/data/mysql" ]]; then
      # DIR is ours, so a data directory without tables is a broken start of ours.
      rm -rf "$dir/data"
      db_init_datadir "$dir/data" "$password" "$dir/install.log"
    fi
    db_server_dir "$dir/files"
    sock="$dir/mysqld.sock"
    # A start that fails or is interrupted half-way stops its server again.
    pid=
    trap 'trap "" INT TERM; [[ -z $pid ]] || db_stop_pids "$pid"' EXIT
    # A free port may be taken by someone else before the server binds it:
    # then the server dies at once, and the next try takes another port.
    for attempt in 1 2 3; do
      port=$(db_free_ports 1)
      "$server" --no-defaults --datadir="$dir/data" "${db_user_opt[@]}" \
        --socket="$sock" --port="$port" --bind-address=127.0.0.1 \
        --pid-file="$dir/mariadbd.pid" --log-error="$dir/error.log" \
        --skip-name-resolve --secure-file-priv="$dir/files" --tmpdir="$dir/files" \
        --innodb-buffer-pool-size=64M --innodb-log-file-size=16M \
        --innodb-flush-log-at-trx-commit=2 \
        --max-connections=200 "${server_options[@]}" \
        </dev/null >/dev/null 2>&1 &
      pid=$!
      answers() { db_running "$pid" || return 2; db_value "$sock" 'SELECT 1'; }
      db_wait 30 answers && break
      if ((attempt < 3)) && ! db_running "$pid" && grep -q 'Address already in use' "$dir/error.log"; then
        continue
      fi
      echo "sandbox server did not answer; see $dir/error.log" >&2
      tail -n 20 "$dir/error.log" >&2 || true
      exit 1
    done
    trap - EXIT
    printf 'export MYSQL_UNIX_PORT=%q\nexport MYSQL_TCP_PORT=%q\nexport DORVEK_SANDBOX_PASSWORD=%q\n' \
      "$sock" "$port" "$password" | db_write_private "$dir/env"
    # The password stays in the file: stdout often ends up in a log.
    echo "sandbox server running; source $dir/env"
    ;;
  stop)
    # Safe to repeat, and a directory this script did not make is left alone.
    if db_own_dir "$dir"; then
      db_stop "$db_dir/mariadbd.pid"
    fi
    ;;
  env)
    cat "$dir/env"
    ;;
  *)
    echo "usage: $0 start|stop|env DIR" >&2
    exit 2
    ;;
esac
