#!/usr/bin/env bash
# A private three-node MariaDB Galera cluster on loopback for tests. Each
# node has its own data directory, Unix socket, client port, group
# communication port, IST port and SST port, all on 127.0.0.1. Nothing
# system-wide is touched.
#
#   scripts/cluster-db.sh start DIR   start every node not running, wait until all three are Synced
#   scripts/cluster-db.sh stop DIR    stop every node, by its pid (safe to repeat)
#   scripts/cluster-db.sh env DIR     print the exports that point clients at the nodes
#                                     (the password too: for a terminal, not a log)
#
# When no node runs, node 1 bootstraps the cluster (from its data, if it has
# any) and the others join by state transfer (rsync). So after `kill -9` of
# one node, `start` brings it back into the running cluster.
#
# Only a holder of the cluster's certificate takes part: the first start
# makes a private CA and one certificate for 127.0.0.1 that it signed, in
# DIR/certs (the server's OS user and root only), and throws the CA's key
# away. Group communication and incremental transfers run over TLS with
# that certificate, each node refusing a peer without one of the CA; the
# state transfer's rsync runs through stunnel with the same check.
#
# After start, DIR/env (mode 0600) holds DORVEK_CLUSTER_PASSWORD and, for
# i = 1, 2, 3, DORVEK_NODEi_SOCKET, DORVEK_NODEi_PORT and DORVEK_NODEi_PID_FILE.
# Accounts and OS users as for sandbox-db.sh (see lib/db-common.sh): root needs
# no password over a node's socket and DORVEK_CLUSTER_PASSWORD over TCP.
# Node i keeps its data in DIR/nodei, its settings in DIR/nodei.cnf and its
# log in DIR/nodei.err.
set -euo pipefail
# shellcheck source=scripts/lib/db-common.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/db-common.sh"

nodes=(1 2 3)
provider=/usr/lib/galera/libgalera_smm.so

cmd=${1:-}
dir=${2:-}
if [[ -z "$cmd" || -z "$dir" ]]; then
  echo "usage: $0 start|stop|env DIR" >&2
  exit 2
fi

# The cluster's CA and the one certificate it signs (all nodes are
# 127.0.0.1). Without the CA's key nobody can sign another.
make_certificates() {
  local new=$dir/certs.new
  rm -rf "$new"
  db_server_dir "$new"
  local out
  if ! out=$({
    umask 077 && cd "$new" &&
      openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj '/CN=dorvek test cluster CA' \
        -keyout ca.key -out ca.pem &&
      openssl req -newkey rsa:2048 -nodes -subj '/CN=127.0.0.1' -keyout node.key -out node.csr &&
      printf 'subjectAltName=IP:127.0.0.1\n' >node.ext &&
      openssl x509 -req -days 3650 -in node.csr -CA ca.pem -CAkey ca.key -CAcreateserial \
        -extfile node.ext -out node.pem &&
      rm -f ca.key ca.srl node.csr node.ext
  } 2>&1); then
    printf '%s\n' "$out" >&2
    db_die "openssl could not make the certificates"
  fi
  [[ $db_user == mysql ]] && chown mysql:mysql "$new"/*
  mv "$new" "$certs"
}

# Ports are picked once: every node's settings name the others' ports.
write_settings() {
  local ports i
  read -r -a ports <<<"$(db_free_ports 12)"
  local members=() p g ist sst
  for i in "${nodes[@]}"; do members+=("127.0.0.1:${ports[(i - 1) * 4 + 1]}"); done
  for i in "${nodes[@]}"; do
    p=${ports[(i - 1) * 4]} g=${ports[(i - 1) * 4 + 1]}
    ist=${ports[(i - 1) * 4 + 2]} sst=${ports[(i - 1) * 4 + 3]}
    # The state transfer script, run as the server's user, reads it too.
    cat >"$dir/node$i.cnf.new" <<CNF
[mysqld]
datadir=$dir/node$i
socket=$dir/node$i.sock
port=$p
bind-address=127.0.0.1
pid-file=$dir/node$i.pid
log-error=$dir/node$i.err
skip-name-resolve
secure-file-priv=$dir/files
tmpdir=$dir/files
innodb_buffer_pool_size=64M
innodb_log_file_size=16M
innodb_flush_log_at_trx_commit=2
binlog_format=ROW
default_storage_engine=InnoDB
innodb_autoinc_lock_mode=2
wsrep_on=ON
wsrep_provider=$provider
wsrep_cluster_name=dorvek
wsrep_cluster_address=gcomm://$(IFS=,; echo "${members[*]}")
wsrep_node_name=node$i
wsrep_node_address=127.0.0.1:$g
wsrep_node_incoming_address=127.0.0.1:$p
wsrep_provider_options="gmcast.listen_addr=tcp://127.0.0.1:$g;ist.recv_addr=127.0.0.1:$ist;gcache.size=32M;socket.ssl_cert=$certs/node.pem;socket.ssl_key=$certs/node.key;socket.ssl_ca=$certs/ca.pem"
wsrep_sst_method=rsync
wsrep_sst_receive_address=127.0.0.1:$sst
wsrep_slave_threads=1

[sst]
tca=$certs/ca.pem
tcert=$certs/node.pem
tkey=$certs/node.key
ssl-mode=VERIFY_CA
CNF
    chmod 0644 "$dir/node$i.cnf.new"
    mv -f "$dir/node$i.cnf.new" "$dir/node$i.cnf"
  done
}

status() {
  db_value "$dir/node$1.sock" "SELECT GROUP_CONCAT(VARIABLE_VALUE ORDER BY VARIABLE_NAME)
    FROM information_schema.GLOBAL_STATUS
    WHERE VARIABLE_NAME IN ('WSREP_CLUSTER_SIZE', 'WSREP_LOCAL_STATE_COMMENT')"
}

started=()
# True when the given nodes are Synced in a cluster of `size`; 2 when a
# node started by this run has ended.
synced() {
  local size=$1 i pid
  shift
  for pid in "${started[@]}"; do db_running "$pid" || return 2; done
  for i in "$@"; do
    [[ $(status "$i") == "$size,Synced" ]] || return 1
  done
}

wait_synced() {
  db_wait "$@" && return 0
  echo "cluster in $dir did not come up; the nodes' logs end with:" >&2
  for i in "${nodes[@]}"; do
    echo "--- $dir/node$i.err" >&2
    tail -n 15 "$dir/node$i.err" >&2 2>/dev/null || true
  done
  exit 1
}

start_node() {
  local i=$1
  shift
  "$server" --defaults-file="$dir/node$i.cnf" "${db_user_opt[@]}" "$@" \
    </dev/null >/dev/null 2>&1 &
  started+=($!)
}

case "$cmd" in
  start)
    names=(files env root-password install.log certs certs.new)
    for i in "${nodes[@]}"; do names+=("node$i" "node$i.cnf" "node$i.sock" "node$i.pid" "node$i.err"); done
    db_claim_dir "$dir" "${names[@]}"
    dir=$db_dir
    [[ -f "$provider" ]] || db_die "$provider not found (apt-get install galera-4)"
    command -v rsync >/dev/null || db_die "rsync not found (apt-get install rsync)"
    command -v stunnel >/dev/null || db_die "stunnel not found (apt-get install stunnel4)"
    command -v openssl >/dev/null || db_die "openssl not found (apt-get install openssl)"
    server=$(db_find_bin mariadbd mysqld) || db_die "mariadbd not found (apt-get install mariadb-server)"
    password=$(db_password)
    certs=$dir/certs
    [[ -d "$certs" ]] || make_certificates
    [[ -f "$dir/node1.cnf" ]] || write_settings
    db_server_dir "$dir/files"

    # A start that fails or is interrupted half-way stops the nodes it started.
    trap 'trap "" INT TERM; db_stop_pids "${started[@]}"' EXIT
    down=()
    for i in "${nodes[@]}"; do
      db_server_pid "$dir/node$i.pid" >/dev/null || down+=("$i")
    done
    if [[ ${#down[@]} -eq ${#nodes[@]} ]]; then
      # Node 1 starts a new cluster: from a new data directory, or from the
      # data it had, which a stop left marked unsafe to bootstrap from.
      if [[ ! -d "$dir/node1/mysql" ]]; then
        rm -rf "$dir/node1"
        db_init_datadir "$dir/node1" "$password" "$dir/install.log"
      elif [[ -f "$dir/node1/grastate.dat" ]]; then
        state=$(sed 's/^safe_to_bootstrap: 0$/safe_to_bootstrap: 1/' "$dir/node1/grastate.dat")
        printf '%s\n' "$state" >"$dir/node1/grastate.dat"
      fi
      start_node 1 --wsrep-new-cluster
      wait_synced 60 synced 1 1
      down=("${down[@]:1}")
    fi
    # Joiners take the whole data directory from a donor, so an empty one will do.
    for i in "${down[@]}"; do
      db_server_dir "$dir/node$i"
      start_node "$i"
    done
    wait_synced 300 synced 3 "${nodes[@]}"

    {
      printf 'export DORVEK_CLUSTER_PASSWORD=%q\n' "$password"
      for i in "${nodes[@]}"; do
        printf 'export DORVEK_NODE%s_SOCKET=%q\n' "$i" "$dir/node$i.sock"
        printf 'export DORVEK_NODE%s_PORT=%q\n' "$i" "$(sed -n 's/^port=//p' "$dir/node$i.cnf")"
        printf 'export DORVEK_NODE%s_PID_FILE=%q\n' "$i" "$dir/node$i.pid"
      done
    } | db_write_private "$dir/env"
    trap - EXIT
    # The password stays in the file: stdout often ends up in a log.
    echo "cluster running; source $dir/env"
    ;;
  stop)
    if db_own_dir "$dir"; then
      pid_files=()
      for i in "${nodes[@]}"; do pid_files+=("$db_dir/node$i.pid"); done
      db_stop "${pid_files[@]}"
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
