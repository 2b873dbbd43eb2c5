#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, but
# only those that are missing (safe to run again). Needs root for apt-get.
set -euo pipefail

# stunnel4 and openssl: the test cluster's certificates and its state
# transfers over TLS (scripts/cluster-db.sh). prometheus: promtool, which
# checks the metrics file and unit-tests the alert rules. systemd:
# systemd-sysusers, which makes the service's accounts for the tests run as
# root (scripts/test.sh).
packages=(build-essential cmake pkg-config libmariadb-dev mariadb-server mariadb-client
          galera-4 rsync stunnel4 openssl libgtest-dev libbenchmark-dev python3 clang prometheus systemd)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -ne 0 ]]; then
  if command -v sudo >/dev/null 2>&1; then
    sudo_cmd=(sudo)
  else
    echo "missing packages (install them as root): ${missing[*]}" >&2
    exit 1
  fi
else
  sudo_cmd=()
fi
echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq

# The packages' own services must not start: the tests run private servers.
# Debian's maintainer scripts ask /usr/sbin/policy-rc.d first (under systemd
# too), and 101 means "not now". Ours is there only while apt-get runs; one
# that was there before is left as it is.
policy=/usr/sbin/policy-rc.d
if "${sudo_cmd[@]}" sh -c 'set -C; printf "#!/bin/sh\n# scripts/install-deps.sh: no service starts while it installs\nexit 101\n" >"$1" && chmod 0755 "$1"' \
     sh "$policy" 2>/dev/null; then
  trap '"${sudo_cmd[@]}" rm -f "$policy"' EXIT
fi
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
