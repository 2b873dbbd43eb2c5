# shellcheck shell=bash
# The Debian 12 root that scripts/check-service.sh boots with systemd as
# PID 1: made by debootstrap from the mirror that this machine's apt sources
# name, with MariaDB and the package's dependencies installed, since the
# container has no network of its own. Kept between runs and made again
# when missing or when the packages it should hold change.

# The bookworm suites of this machine's apt sources, as sources.list lines.
service_root_sources() {
  apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 'Identifier: Packages' |
    awk '$2 ~ /^bookworm(-updates|-security)?$/ { print "deb " $1 " " $2 " main" }' | sort -u
}

# ROOT PACKAGE...: ROOT holds exactly these packages' wish (a stamp beside
# them), or is made anew; an interrupted build leaves the old root alone.
service_root() {
  local dir=$1 stamp mirror new
  shift
  local sources
  sources=$(service_root_sources)
  mirror=$(awk '$3 == "bookworm" { print $2; exit }' <<<"$sources")
  [[ -n $mirror ]] || { echo "service root: no bookworm mirror in the apt sources" >&2; return 1; }
  stamp=$(printf '%s\n' "$sources" "$@" | sort -u)
  if [[ -f $dir/.dorvek-root && $(cat "$dir/.dorvek-root") == "$stamp" ]]; then
    return 0
  fi
  echo "service root: making $dir from $mirror (a few minutes, once)" >&2
  new=$dir.new
  rm -rf "$new"
  mkdir -p "$(dirname "$dir")"
  debootstrap --variant=minbase --include=systemd,systemd-sysv,dbus bookworm "$new" "$mirror" \
    >"$new.log" 2>&1 || { echo "service root: debootstrap failed, see $new.log" >&2; return 1; }
  printf '%s\n' "$sources" >"$new/etc/apt/sources.list"
  # Nothing starts while packages are installed into the root.
  printf '#!/bin/sh\nexit 101\n' >"$new/usr/sbin/policy-rc.d"
  chmod 0755 "$new/usr/sbin/policy-rc.d"
  systemd-nspawn -q -D "$new" --register=no --keep-unit --pipe \
    -E DEBIAN_FRONTEND=noninteractive sh -ec '
      apt-get update -qq
      apt-get install -y -qq --no-install-recommends "$@"
      apt-get clean' sh "$@" >>"$new.log" 2>&1 ||
    { echo "service root: installing packages failed, see $new.log" >&2; return 1; }
  rm "$new/usr/sbin/policy-rc.d"
  printf '%s\n' "$stamp" >"$new/.dorvek-root"
  rm -rf "$dir" "$new.log"
  mv "$new" "$dir"
}
