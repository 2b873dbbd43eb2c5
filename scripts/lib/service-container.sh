# shellcheck shell=bash
# A container booted from a root with systemd as PID 1 (systemd-nspawn),
# and commands run inside it. The host has no systemd to register with,
# and the container no network but its own loopback. Needs root.

ct_nspawn='' ct_pid='' ct_dir='' ct_log=''

# DIR LOG: boots the root DIR (changes stay in it) and waits until its
# systemd has finished starting up. systemd-nspawn's own lines go to LOG.
ct_boot() {
  ct_dir=$1 ct_log=$2
  systemd-nspawn -q -D "$ct_dir" -b --register=no --keep-unit --private-network \
    --console=passive -M "dorvek-check-$$" >>"$ct_log" 2>&1 &
  ct_nspawn=$!
  ct_wait_booted
}

# Finds the container's PID 1 (the child of systemd-nspawn that runs
# systemd; a new one after a reboot) and waits until start-up is done.
ct_wait_booted() {
  local t state
  ct_pid=''
  for ((t = 0; t < 600; t++)); do
    kill -0 "$ct_nspawn" 2>/dev/null || { echo "container: systemd-nspawn ended: $(cat "$ct_log")" >&2; return 1; }
    ct_pid=$(ps -o pid=,comm= --ppid "$ct_nspawn" | awk '$2 == "systemd" { print $1; exit }') || true
    [[ -z $ct_pid ]] || break
    sleep 0.1
  done
  [[ -n $ct_pid ]] || { echo "container: no systemd started: $(cat "$ct_log")" >&2; return 1; }
  # systemctl needs the manager's socket first.
  for ((t = 0; t < 600; t++)); do
    ct test -S /run/systemd/private 2>/dev/null && break
    sleep 0.1
  done
  # "degraded" is booted too: the cases look at their own units.
  state=$(timeout 120 nsenter -t "$ct_pid" -a systemctl is-system-running --wait) || true
  [[ $state == running || $state == degraded ]] ||
    { echo "container: systemd did not finish starting: ${state:-no answer}" >&2; return 1; }
}

# COMMAND...: runs inside the container as root, in its PID 1's root and
# folder (/), with a plain environment.
ct() {
  nsenter -t "$ct_pid" -a -r -w env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 HOME=/root "$@"
}

# SCRIPT: bash -c SCRIPT inside, failing on the first error.
ct_sh() {
  ct bash -euo pipefail -c "$1"
}

# Powers the container off (its systemd stops every unit) and waits; kills
# it when that takes longer than a minute. Safe to repeat.
ct_stop() {
  local t
  [[ -n $ct_nspawn ]] || return 0
  if kill -0 "$ct_nspawn" 2>/dev/null; then
    kill -TERM "$ct_nspawn" 2>/dev/null || true
    for ((t = 0; t < 600; t++)); do
      kill -0 "$ct_nspawn" 2>/dev/null || break
      sleep 0.1
    done
    # Killing the container's PID 1 ends every process in it.
    if kill -0 "$ct_nspawn" 2>/dev/null && [[ -n $ct_pid ]]; then
      kill -KILL "$ct_pid" 2>/dev/null || true
    fi
  fi
  wait "$ct_nspawn" 2>/dev/null || true
  ct_nspawn='' ct_pid=''
}

# Reboots the container: its systemd stops every unit and ends, and the
# same root boots again (systemd-nspawn cannot restart it in place where
# the host's /run is no tmpfs).
ct_reboot() {
  local t
  ct systemctl reboot >/dev/null 2>&1 || true
  for ((t = 0; t < 600; t++)); do
    kill -0 "$ct_nspawn" 2>/dev/null || break
    sleep 0.1
  done
  ct_stop
  ct_boot "$ct_dir" "$ct_log"
}
