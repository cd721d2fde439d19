#!/usr/bin/env bash
# deb_test.sh DEBDIR SOURCE - the Debian packages as a developer at a PC
# meets them, in a throwaway root: the root of scripts/oci/root.sh (Debian
# with the packages of DEBDIR installed by apt, and what builds a C
# program) unpacked into a temporary directory and entered with chroot, in
# mount, PID, IPC and network namespaces of its own; the machine's own
# dpkg database and /usr are never touched. There it runs the package's
# autopkgtest (debian/tests/sale: the installed samples built where they
# are installed and a sale run with each on the installed simulators), the
# link commands of the installed manual pages and the README as written,
# and the Python sample tests against python3-zel, from a copy kept away
# from the tree so that only the installed package is found. Then the
# terminal's case: the packages purged, and the tools installed beside a
# stand-in for a terminal platform that provides zel-platform1, without
# libzel-platform1. Needs root (chroot and the namespaces).
set -euo pipefail

fail() { echo "deb_test: $*" >&2; exit 1; }
packages=(python3-zel zel-tools zel-sim zel-examples libzel-dev libzel-doc libzel-ui1 libzel-picc1 libzel-platform1)

# ---- outside: the throwaway root ----------------------------------------
if [ -z "${ZEL_DEB_TEST_INSIDE:-}" ]; then
  debs=$(realpath "$1")
  src=$(realpath "$2")
  [ "$(id -u)" -eq 0 ] || fail "needs root (chroot)"
  "$src/scripts/oci/root.sh" "$debs" "$src/build/oci/root.tar"
  work=$(mktemp -d "$src/build/oci/deb-test-XXXXXX")
  trap 'rm -rf "$work"' EXIT
  mkdir "$work/root"
  tar -xf "$src/build/oci/root.tar" -C "$work/root"
  mkdir -p "$work/root/src" "$work/root/debs"
  # The mounts live in the namespace and end with it.
  unshare --mount --pid --fork --ipc --net --propagation private \
    env ZEL_DEB_TEST_INSIDE=1 sh -c '
      r=$1
      mount --rbind /dev "$r/dev" &&
      mount -t proc proc "$r/proc" &&
      mount -t tmpfs tmpfs "$r/tmp" &&
      mount --bind -o ro "$2" "$r/src" &&
      mount --bind -o ro "$3" "$r/debs" &&
      exec chroot "$r" /bin/bash /src/tests/integration/deb_test.sh /debs /src' sh "$work/root" "$src" "$debs"
  exit
fi

# ---- inside: the root with the packages installed -------------------------
debs=$1
src=$2
ip link set lo up 2>/dev/null || true
work=$(mktemp -d /tmp/zel-deb-XXXXXX)
declare -A deb
for p in "${packages[@]}"; do
  f=$(ls "$debs/${p}_"*.deb 2>/dev/null | head -1)
  [ -n "$f" ] || fail "no $p package in $debs"
  deb[$p]=$f
done
echo "deb_test: installed $(dpkg-query -W -f '${Package} ' "${packages[@]}")"

for program in zel-uisim zel-piccsim zel-piccd-pcsc zel-simctl zel-terminal zel-sale zel-topup zel-trace zel-picc zel-ui zel-mqclean; do
  path=$(command -v "$program") || fail "$program is not on PATH"
  ! readelf -d "$path" | grep -qE 'RPATH|RUNPATH' || fail "$path carries a runtime path"
done
for lib in ui picc platform; do
  [ "$(pkg-config --variable=includedir zel_$lib)" = /usr/include/zel ] ||
    fail "zel_$lib.pc: includedir is $(pkg-config --variable=includedir zel_$lib)"
done

AUTOPKGTEST_TMP=$work/autopkgtest "$src/debian/tests/sale" || fail "the autopkgtest debian/tests/sale failed"
AUTOPKGTEST_TMP=$work/autopkgtest "$src/debian/tests/reference" || fail "the autopkgtest debian/tests/reference failed"

# The pages as a reader sees them, installed.
for page in zel_ui.3 zel_picc.3; do
  LC_ALL=C MANWIDTH=200 man "${page%.3}" >"$work/$page.txt" 2>/dev/null ||
    fail "man cannot show $page"
done
bash "$src/tests/integration/link_lines_test.sh" "$src/README.md" "$work/zel_ui.3.txt" "$work/zel_picc.3.txt"

cp -r "$src/examples/python" "$work/python"
(cd "$work/python" && env -u ZEL_BUILD_DIR -u ZEL_LIBRARY_PATH -u PYTHONPATH \
  /usr/bin/python3 -m pytest -p no:cacheprovider -q .) || fail "the Python sample tests failed"
[ "$(/usr/bin/python3 -c 'import zel; print(zel.__file__)')" = /usr/lib/python3/dist-packages/zel/__init__.py ] ||
  fail "the Python samples did not use the installed python3-zel"
echo "deb_test: the Python sample tests pass against the installed python3-zel"

# A terminal whose platform has its own event library and logger: the
# tools install beside it without the PC stand-in. The stand-in's library
# plays the platform's here, under a package of another name.
stub=zel-test-terminal-platform
dpkg --purge "${packages[@]}" >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "purge failed"; }
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
mkdir -p "$work/stub/DEBIAN" "$work/stub/usr/lib/$multiarch"
dpkg-deb --fsys-tarfile "${deb[libzel-platform1]}" |
  tar -xf - -C "$work/stub" "./usr/lib/$multiarch/libzel_platform.so.1.0.0"
ln -s libzel_platform.so.1.0.0 "$work/stub/usr/lib/$multiarch/libzel_platform.so.1"
cat >"$work/stub/DEBIAN/control" <<CONTROL
Package: $stub
Version: 1.0
Architecture: $(dpkg --print-architecture)
Maintainer: zel developers <zel-dev@example.org>
Provides: zel-platform1
Description: a terminal platform's event library and error logger (test)
CONTROL
dpkg-deb --root-owner-group -b "$work/stub" "$work/$stub.deb" >/dev/null
dpkg -i "$work/$stub.deb" "${deb[libzel-ui1]}" "${deb[libzel-picc1]}" "${deb[zel-tools]}" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "zel-tools does not install on a platform that provides zel-platform1"; }
[ "$(dpkg-query -W -f '${db:Status-Status}' libzel-platform1 2>/dev/null)" != installed ] ||
  fail "libzel-platform1 came along"
for program in zel-trace zel-picc zel-ui zel-mqclean; do
  "$program" --help >/dev/null 2>&1 || fail "$program does not start on the terminal's platform"
done
echo "deb_test: zel-tools installs and starts on a platform that provides zel-platform1"
echo "deb_test: the installed packages run a sale"
