#!/usr/bin/env bash
# Builds the Debian package dorvek from this tree and checks it with lintian.
# Installs the packaging tools and the build dependencies of debian/control
# when they are missing (needs root or sudo). The .deb, and the .changes and
# .buildinfo that go with it, end up in dist/.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive

tools=(build-essential dpkg-dev debhelper lintian)
missing=()
for p in "${tools[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# dpkg-checkbuilddeps names what debian/control asks for and is missing.
if [[ ${#missing[@]} -gt 0 ]] || ! dpkg-checkbuilddeps >/dev/null 2>&1; then
  "${sudo_cmd[@]}" apt-get update -qq
  if [[ ${#missing[@]} -gt 0 ]]; then
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
  "${sudo_cmd[@]}" apt-get build-dep -y -qq --no-install-recommends "$root" >/dev/null
fi

# dpkg-buildpackage writes its results next to the tree; the .changes file
# names them all.
dpkg-buildpackage -us -uc -b
version=$(dpkg-parsechangelog -S Version)
changes="../dorvek_${version}_$(dpkg-architecture -qDEB_HOST_ARCH).changes"
rm -rf dist
mkdir dist
mv "$changes" dist/
awk '/^Files:/ { files = 1; next } /^[^ ]/ { files = 0 } files { print $5 }' "dist/${changes##*/}" |
  while read -r f; do mv "../$f" dist/; done
debian/rules clean >/dev/null

lintian --fail-on error --display-info dist/*.changes
ls -l dist/
