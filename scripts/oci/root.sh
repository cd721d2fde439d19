#!/usr/bin/env bash
# scripts/oci/root.sh DEBDIR OUT.tar - a Debian root holding the project's
# packages of DEBDIR (scripts/package.sh amd64), as an application team's
# CI job wants it: the libraries and their headers, the simulators, the
# samples, the tools, python3-zel, pytest with pytest-xdist, and what
# builds a C application (build-essential, cmake, pkg-config). Made by
# mmdebstrap from this machine's Debian release, the project's .debs
# installed by apt like any other package, and written as a tarball:
# `podman import` takes it as an image (scripts/oci/image.sh), and the
# package tests unpack it as a throwaway root. Nothing comes from a
# container registry. Needs root (or user namespaces, mmdebstrap's unshare
# mode) and a Debian mirror; about 40 s.
set -euo pipefail

fail() { echo "oci-root: $*" >&2; exit 1; }
[ $# -eq 2 ] || fail "usage: $0 DEBDIR OUT.tar"
debs=$(realpath "$1")
out=$2
command -v mmdebstrap >/dev/null || fail "needs mmdebstrap"

# The packages a developer installs; their -dbgsym packages stay out.
packages=(libzel-ui1 libzel-picc1 libzel-platform1 libzel-dev libzel-doc zel-tools zel-sim zel-examples python3-zel)
include=()
for p in "${packages[@]}"; do
  f=$(ls "$debs/${p}_"*.deb 2>/dev/null | head -1)
  [ -n "$f" ] || fail "no $p package in $debs"
  include+=("--include=$f")
done

# A root newer than every package of DEBDIR holds them already.
if [ -f "$out" ] && [ -z "$(find "$debs" -maxdepth 1 -name '*.deb' -newer "$out")" ]; then
  echo "oci-root: $out is newer than the packages of $debs: kept"
  exit 0
fi

suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
mkdir -p "$(dirname "$out")"
# file-mirror-automount shows the .debs to dpkg inside the root while apt
# installs them, and takes them away again.
if ! mmdebstrap --variant=apt --format=tar --quiet \
  --hook-dir=/usr/share/mmdebstrap/hooks/file-mirror-automount \
  --include=python3-pytest,python3-pytest-xdist,build-essential,cmake,pkg-config,man-db \
  "${include[@]}" \
  --customize-hook='chroot "$1" sh -c "apt-get clean && rm -rf /var/lib/apt/lists/*"' \
  "$suite" "$out.part" >"$out.log" 2>&1; then
  tail -30 "$out.log" >&2
  fail "mmdebstrap failed (log $out.log)"
fi
mv -T "$out.part" "$out"
echo "oci-root: $out ($(du -h "$out" | cut -f1), $(tar -xOf "$out" ./var/lib/dpkg/status | grep -c '^Package:') packages)"
