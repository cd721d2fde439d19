#!/usr/bin/env bash
# scripts/package.sh [amd64|armhf] [--lintian] [--clean-root]
#
# Builds the Debian packages of the tree (debian/) for the host (amd64 by
# default) or cross-built for the terminal (armhf), into
# build/deb/ARCH: libzel-ui1, libzel-picc1, libzel-platform1, libzel-dev,
# zel-tools, zel-examples, zel-sim and their -dbgsym packages, with the
# .changes file naming them.
# With --lintian, checks them with lintian afterwards: exit 1 when lintian
# reports an error; its warnings are printed.
#
# The build runs dpkg-buildpackage in a copy of the tree's files (what git
# tracks and what is new and not ignored) under build/deb/ARCH/src, so the
# tree itself and its build directories are left alone. The armhf build
# is made with the build profile "cross" and skips the check of the build
# dependencies, whose build tools are the host's; the simulators link
# Debian's armhf cairo, json-c and pcsc-lite (their -dev packages of
# scripts/deps.txt, beside the amd64 ones), so a desk ARM board runs the
# whole stack.
# ZEL_JOBS sets the number of parallel jobs (default: every core).
#
# With --clean-root (native only, as root or where user namespaces are
# allowed), the build runs in a new Debian root made by mmdebstrap that
# holds only the essential packages, build-essential and what
# debian/control declares (apt-get build-dep), so that a build dependency
# missing from debian/control fails the build as it would on a build
# daemon; the packages go to build/deb/clean-ARCH. It downloads the root's
# packages (about a minute) and keeps nothing of it.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

arch=$(dpkg --print-architecture)
lint=0
clean_root=0
for a in "$@"; do
  case $a in
    amd64|armhf) arch=$a ;;
    --lintian) lint=1 ;;
    --clean-root) clean_root=1 ;;
    *) echo "usage: $0 [amd64|armhf] [--lintian] [--clean-root]" >&2; exit 2 ;;
  esac
done
if [ $clean_root -eq 1 ] && [ "$arch" != "$(dpkg --print-architecture)" ]; then
  echo "package: --clean-root builds natively only" >&2
  exit 2
fi

# The package version is the project's.
project=$(sed -n 's/^project(zel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
package=$(dpkg-parsechangelog -S Version)
if [ "$project" != "$package" ]; then
  echo "package: debian/changelog says $package, CMakeLists.txt $project: add a changelog entry" >&2
  exit 1
fi

out=build/deb/$arch
[ $clean_root -eq 0 ] || out=build/deb/clean-$arch
src=$out/src/zel-$package
rm -rf "$out"
mkdir -p "$src"
git ls-files -z --cached --others --exclude-standard | while IFS= read -r -d '' f; do
  [ -e "$f" ] && printf '%s\0' "$f"
done | tar --null -T - -cf - | tar -xf - -C "$src"

options=(-b -uc -us -j"${ZEL_JOBS:-$(nproc)}")
if [ "$arch" != "$(dpkg --print-architecture)" ]; then
  triple=$(dpkg-architecture -a"$arch" -qDEB_HOST_GNU_TYPE 2>/dev/null)
  options+=(-a"$arch" -d -Pcross,nocheck)
  export DEB_BUILD_OPTIONS=nocheck CC=$triple-gcc CXX=$triple-g++
fi
# clean_root_build: dpkg-buildpackage in a root of the host's release
# with nothing but what the build must have; the results are synced back
# into $out/src.
clean_root_build() {
  local suite
  suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
  mmdebstrap --variant=buildd --quiet \
    --customize-hook='mkdir -p "$1/build"' \
    --customize-hook="sync-in $root/$out/src /build" \
    --customize-hook="chroot \"\$1\" apt-get build-dep -y --no-install-recommends /build/zel-$package" \
    --customize-hook="chroot \"\$1\" sh -c 'cd /build/zel-$package && dpkg-checkbuilddeps && dpkg-buildpackage ${options[*]}'" \
    --customize-hook="sync-out /build $root/$out/src" \
    "$suite" /dev/null
}

here_build() { cd "$src" && dpkg-buildpackage "${options[@]}"; }

if [ $clean_root -eq 1 ]; then
  command -v mmdebstrap >/dev/null || { echo "package: --clean-root needs mmdebstrap" >&2; exit 1; }
  echo "package: building the $arch packages in a clean root (log $out/build.log)"
  build=clean_root_build
else
  echo "package: building the $arch packages in $src (log $out/build.log)"
  build=here_build
fi
if ! ($build) >"$out/build.log" 2>&1; then
  tail -40 "$out/build.log"
  echo "package: dpkg-buildpackage failed (log $out/build.log)" >&2
  exit 1
fi
mv "$out"/src/*.deb "$out"/src/*.ddeb "$out"/src/*.changes "$out"/src/*.buildinfo "$out"/ 2>/dev/null || true
for deb in "$out"/*.deb; do
  printf '%-40s %8s bytes\n' "$(basename "$deb")" "$(stat -c %s "$deb")"
done

if [ "$lint" -eq 1 ]; then
  changes=$(ls "$out"/*.changes)
  # --fail-on error: warnings are reported, errors fail.
  lintian --fail-on error --display-level '>=warning' "$changes" | tee "$out/lintian.txt"
  echo "package: lintian: $(grep -c '^E:' "$out/lintian.txt" || true) errors, $(grep -c '^W:' "$out/lintian.txt" || true) warnings"
fi
