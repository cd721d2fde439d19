#!/usr/bin/env bash
# scripts/vm/fetch.sh CACHE
#
# What the ARMv7 VM boots that the armhf build does not make: Debian 12's
# armhf kernel (armmp), its C library, busybox, bash and coreutils. The packages are
# downloaded once into CACHE/debs and unpacked into CACHE/root with
# dpkg -x; nothing is installed on the PC. A later run finds them there
# and asks apt nothing. The armhf architecture is added to dpkg (and the
# lists fetched) the first time, which needs root.
set -euo pipefail

cache=$(realpath -m "$1")
debs=$cache/debs
root=$cache/root
stamp=$cache/fetched

# bash runs the tests that are scripts and the sale's run command,
# libtinfo6 is what bash needs, coreutils has the realpath they use
# (busybox's knows no options).
packages=(libc6 busybox-static bash libtinfo6 coreutils)

if [ -f "$stamp" ] && [ -d "$root" ]; then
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
for deb in "$debs"/*.deb; do
  dpkg -x "$deb" "$root"
done
ls "$root"/boot/vmlinuz-* >/dev/null
printf '%s\n' "${wanted[@]}" >"$stamp"
