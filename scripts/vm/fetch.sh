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
#
# python3, which some tests are written in, comes from Debian 13 too, for
# the same reason (Debian 12's armhf python3 fails to read the clock past
# 2038), with jsonschema and the libraries it and the interpreter need,
# Debian 13's C library among them: they are unpacked into CACHE/python,
# a root of their own that initrd.py puts into the image apart from the
# VM's Debian 12 C library, which the tests' programs keep.
set -euo pipefail

cache=$(realpath -m "$1")
debs=$cache/debs
root=$cache/root
python_root=$cache/python
stamp=$cache/fetched

# coreutils has the realpath -m of the sale's run command (busybox's
# knows no options), fontconfig the fc-cache that makes the simulators'
# font cache.
packages=(libc6 coreutils fontconfig)
# bash runs the tests that are scripts and the sale's run command.
shells=(busybox-static bash-static)
# The interpreter and its standard library, jsonschema (the card file
# schema's test), and what their compiled modules link; python_all are
# the packages of no architecture.
python=(python3.13-minimal libpython3.13-minimal libpython3.13-stdlib python3-rpds-py
        libc6 libexpat1 zlib1g libssl3t64 libffi8 libgcc-s1 liblzma5 libbz2-1.0 libuuid1)
python_all=(python3-jsonschema python3-attr python3-jsonschema-specifications python3-referencing
            python3-typing-extensions)
made_of="packages: ${packages[*]} ${shells[*]} ${python[*]} ${python_all[*]}"

# The stamp names the packages it was made of: a list that grew fetches again.
if [ -d "$root" ] && [ -d "$python_root" ] && grep -qxF "$made_of" "$stamp" 2>/dev/null; then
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

rm -rf "$debs" "$root" "$python_root"
mkdir -p "$debs/python" "$root" "$python_root"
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
echo "vm: downloading ${python[*]} ${python_all[*]} of Debian 13"
(cd "$debs/python" &&
  apt-get download -qq "${private[@]}" "${python[@]/%/:armhf}" "${python_all[@]}" </dev/null)
rm -rf "$apt13"
for deb in "$debs"/*.deb; do
  dpkg -x "$deb" "$root"
done
for deb in "$debs"/python/*.deb; do
  dpkg -x "$deb" "$python_root"
done
ls "$root"/boot/vmlinuz-* "$python_root"/usr/bin/python3.13 >/dev/null
printf '%s\nkernel: %s\n' "$made_of" "$kernel" >"$stamp"
