#!/usr/bin/env bash
# scripts/vm/fetch.sh CACHE
#
# What the ARMv7 VM boots that the armhf build does not make: Debian 12's
# armhf kernel (armmp) and C library, the shell and its tools. The packages
# are downloaded once into CACHE/debs and unpacked into CACHE/root with
# dpkg -x; nothing is installed on the PC. A later run finds them there
# and asks apt nothing. The armhf architecture is added to dpkg (and the
# lists fetched) the first time, which needs root.
#
# The shells come from Debian 13 instead, whose armhf packages have a
# 64-bit time_t: Debian 12's busybox and bash fail every stat of a file
# made past 2038 (EOVERFLOW), so a test script could not run there. Both
# are static, so they need no C library of their own; apt reads Debian
# 13's package list into CACHE/apt-13, apart from the machine's.
set -euo pipefail

cache=$(realpath -m "$1")
debs=$cache/debs
root=$cache/root
stamp=$cache/fetched

# coreutils has the realpath -m of the sale's run command (busybox's
# knows no options), fontconfig the fc-cache that makes the simulators'
# font cache.
packages=(libc6 coreutils fontconfig)
# bash runs the tests that are scripts and the sale's run command.
shells=(busybox-static bash-static)

# The stamp names the packages it was made of: a list that grew fetches again.
if [ -d "$root" ] && grep -qxF "packages: ${packages[*]} ${shells[*]}" "$stamp" 2>/dev/null; then
  exit 0
fi

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo -n)
lock=(-o DPkg::Lock::Timeout=600)
if ! dpkg --print-foreign-architectures | grep -qx armhf; then
  echo "vm: adding the armhf architecture to dpkg"
  "${sudo[@]}" dpkg --add-architecture armhf
  "${sudo[@]}" apt-get "${lock[@]}" update -qq </dev/null
fi

# The newest armmp kernel of the release: linux-image-armmp names it.
kernel_package() {
  apt-cache depends linux-image-armmp:armhf 2>/dev/null |
    sed -n 's/^ *Depends: \(linux-image-6\.1\.0-[0-9]*-armmp\)\(:armhf\)\{0,1\}$/\1/p' | head -1
}
kernel=$(kernel_package)
if [ -z "$kernel" ]; then
  "${sudo[@]}" apt-get "${lock[@]}" update -qq </dev/null
  kernel=$(kernel_package)
fi
[ -n "$kernel" ] || { echo "vm: apt knows no linux-image-6.1.0-*-armmp for armhf" >&2; exit 1; }

rm -rf "$debs" "$root"
mkdir -p "$debs" "$root"
wanted=("$kernel:armhf")
for p in "${packages[@]}"; do wanted+=("$p:armhf"); done
echo "vm: downloading ${wanted[*]}"
(cd "$debs" && apt-get download -qq "${wanted[@]}" </dev/null)

apt13=$cache/apt-13
mkdir -p "$apt13/lists/partial" "$apt13/cache/archives/partial"
echo "deb [arch=armhf] http://deb.debian.org/debian trixie main" >"$apt13/sources.list"
private=(-o "Dir::Etc::SourceList=$apt13/sources.list" -o Dir::Etc::SourceParts=/dev/null
         -o "Dir::State::Lists=$apt13/lists" -o "Dir::Cache=$apt13/cache")
echo "vm: downloading ${shells[*]} of Debian 13"
apt-get -qq "${private[@]}" update </dev/null
(cd "$debs" && apt-get download -qq "${private[@]}" "${shells[@]/%/:armhf}" </dev/null)
rm -rf "$apt13"
for deb in "$debs"/*.deb; do
  dpkg -x "$deb" "$root"
done
ls "$root"/boot/vmlinuz-* >/dev/null
printf 'packages: %s %s\nkernel: %s\n' "${packages[*]}" "${shells[*]}" "$kernel" >"$stamp"
