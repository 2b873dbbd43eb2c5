# shellcheck shell=bash
# Sourced by scripts/sandbox-db.sh and scripts/cluster-db.sh: what their
# private MariaDB servers share.
#
# Who gets in: the server runs as the OS user mysql when the script runs as
# root, else as the invoking user. DIR admits only that user (and root), so
# its Unix sockets are the way in without a password: root@localhost has
# none, and with skip-name-resolve a 'localhost' account never matches a
# TCP client. Over TCP root needs the random password in DIR/root-password.
#
# What gets replaced or deleted: only the scripts' own files in DIR. Their
# marker file says DIR is theirs; before it is there, none of those files may
# exist.

db_marker=.dorvek-db

db_die() {
  echo "$(basename "$0"): $*" >&2
  exit 1
}

db_find_bin() {
  local name
  for name in "$@"; do
    if command -v "$name" >/dev/null 2>&1; then command -v "$name"; return 0; fi
    if [[ -x "/usr/sbin/$name" ]]; then echo "/usr/sbin/$name"; return 0; fi
  done
  return 1
}

# N distinct free loopback ports: all are bound at once while they are picked.
db_free_ports() {
  # Below the kernel's range for outgoing connections (32768 and up): a
  # port that is listened on only later (a state transfer's) cannot be
  # taken by some connection going out meanwhile.
  python3 - "$1" <<'PY'
import random, socket, sys
held = []
while len(held) < int(sys.argv[1]):
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", random.randrange(20000, 32000)))
    except OSError:
        s.close()
        continue
    held.append(s)
print(" ".join(str(s.getsockname()[1]) for s in held))
PY
}

# Runs the command until it succeeds, for at most `seconds`. Its status 2
# ends the wait at once (say, the server is gone).
db_wait() {
  local deadline=$((SECONDS + $1)) status
  shift
  while true; do
    status=0
    "$@" >/dev/null 2>&1 || status=$?
    ((status == 0)) && return 0
    ((status != 2 && SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

# Sets db_user (the server's OS user) and db_user_opt (its option, if any).
db_choose_user() {
  if [[ $(id -u) -eq 0 ]]; then
    id mysql >/dev/null 2>&1 || db_die "the OS user mysql is missing (apt-get install mariadb-server)"
    db_user=mysql
    db_user_opt=(--user=mysql)
  else
    db_user=$(id -un)
    db_user_opt=()
  fi
}

# Takes DIR for this script and sets db_dir to its absolute path. DIR must
# be new, empty, or carry the marker of an earlier start; the NAMEs (what
# the script keeps in DIR) are listed for the reader. Under root DIR becomes root:mysql 1770: the server may add its
# socket, pid and log files, but not replace root's files (the sticky bit),
# and nobody else gets in.
db_claim_dir() {
  local dir=$1
  shift
  # A directory of someone else's is never taken over: its mode and owner
  # would change for good (root:mysql 1770), and its files with them.
  if [[ -e "$dir" && ! -f "$dir/$db_marker" ]]; then
    [[ -d "$dir" && ! -L "$dir" ]] || db_die "$dir is not a directory"
    [[ -z "$(ls -A "$dir")" ]] ||
      db_die "$dir is not empty and was not made by this script; give it a new or empty directory"
  fi
  mkdir -p "$dir"
  db_dir=$(cd "$dir" && pwd)
  touch "$db_dir/$db_marker"
  db_choose_user
  if [[ $db_user == mysql ]]; then
    chown root:mysql "$db_dir"
    chmod 1770 "$db_dir"
    runuser -u mysql -- test -w "$db_dir" -a -x "$db_dir" ||
      db_die "the OS user mysql cannot reach $db_dir: its parent directories must be searchable by others"
  else
    chmod 0700 "$db_dir"
  fi
}

# True when DIR was claimed by one of the scripts; sets db_dir.
db_own_dir() {
  [[ -f "$1/$db_marker" ]] || return 1
  db_dir=$(cd "$1" && pwd)
}

# Writes stdin to a file only the invoking user reads, replacing whatever
# had that name.
db_write_private() {
  local tmp
  tmp=$(mktemp "$1.XXXXXX")
  cat >"$tmp"
  mv -f "$tmp" "$1"
}

# The root password of the servers in db_dir, made on first use.
db_password() {
  local file=$db_dir/root-password
  if [[ ! -O "$file" || ! -s "$file" ]]; then
    od -An -tx1 -N16 /dev/urandom | tr -d ' \n' | db_write_private "$file"
  fi
  cat "$file"
}

# A directory of the server's OS user alone, e.g. for secure_file_priv.
db_server_dir() {
  mkdir -p "$1"
  chmod 0700 "$1"
  [[ $db_user == mysql ]] && chown mysql:mysql "$1"
  return 0
}

# A new data directory whose accounts are root@localhost without a password
# and root@127.0.0.1 with `password`; the installer's other accounts go.
db_init_datadir() {
  local datadir=$1 password=$2 log=$3 sql
  local install_db
  install_db=$(db_find_bin mariadb-install-db mysql_install_db) ||
    db_die "mariadb-install-db not found (apt-get install mariadb-server)"
  sql=$(mktemp "$db_dir/init.XXXXXX")
  cat >"$sql" <<SQL
DELETE FROM mysql.global_priv WHERE Host NOT IN ('localhost', '127.0.0.1');
DELETE FROM mysql.proxies_priv WHERE Host NOT IN ('localhost', '127.0.0.1');
FLUSH PRIVILEGES;
ALTER USER 'root'@'127.0.0.1' IDENTIFIED BY '$password';
SQL
  # Temporary tables in a directory of its own, not /tmp, where other
  # servers' and programs' files come and go.
  local tmp
  tmp="$(dirname "$datadir")/files"
  db_server_dir "$tmp"
  local status=0
  "$install_db" --no-defaults --datadir="$datadir" "${db_user_opt[@]}" --tmpdir="$tmp" \
    --auth-root-authentication-method=normal --skip-test-db --extra-file="$sql" \
    >"$log" 2>&1 || status=$?
  rm -f "$sql"
  if [[ $status -ne 0 ]]; then
    cat "$log" >&2
    db_die "could not create $datadir"
  fi
}

# True while the process runs (a zombie no longer does).
db_running() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [[ ${stat:0:1} != Z ]]
}

# The pid in a pid file while it is still a running MariaDB server; a reused
# pid is not one.
db_server_pid() {
  local pid
  [[ -f "$1" ]] || return 1
  pid=$(<"$1")
  [[ $pid =~ ^[0-9]+$ ]] && db_running "$pid" || return 1
  case "$(cat "/proc/$pid/comm" 2>/dev/null)" in
    mariadbd | mysqld) echo "$pid" ;;
    *) return 1 ;;
  esac
}

# Stops the given server processes together: TERM, KILL after a minute.
# Servers already gone are fine.
db_stop_pids() {
  local pid
  for pid in "$@"; do kill "$pid" 2>/dev/null || true; done
  for pid in "$@"; do
    local deadline=$((SECONDS + 60))
    while db_running "$pid" && ((SECONDS < deadline)); do sleep 0.1; done
    if db_running "$pid"; then kill -9 "$pid" 2>/dev/null || true; fi
  done
}

# Stops the servers of the given pid files together, as db_stop_pids.
db_stop() {
  local file pid pids=()
  for file in "$@"; do
    if pid=$(db_server_pid "$file"); then pids+=("$pid"); fi
  done
  db_stop_pids "${pids[@]}"
  rm -f "$@"
}

# The first value a statement gives, over the Unix socket as root.
db_value() {
  mariadb --no-defaults -uroot --socket="$1" -N -B -e "$2"
}
