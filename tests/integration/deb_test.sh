#!/usr/bin/env bash
# deb_test.sh DEBDIR SOURCE - the Debian packages as a developer at a PC
# meets them: installs the runtime, -dev and tools packages of DEBDIR with
# dpkg -i, builds the sample sale against the installed -dev package with
# find_package(zel) and with pkg-config, runs a sale with each on the
# installed simulators, and purges the packages again (also when a step
# fails); runs the Python sample tests against python3-zel, from a copy
# kept away from the tree so that only the installed package is found.
# Needs root: the packages go into the machine's own /usr.
set -euo pipefail

source "$(dirname "$0")/isolate.sh"
debs=$(realpath "$1")
src=$(realpath "$2")
fail() { echo "deb_test: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "needs root (dpkg -i)"

packages=(python3-zel zel-tools libzel-dev libzel-ui1 libzel-picc1 libzel-platform1)
files=()
for p in "${packages[@]}"; do
  f=$(ls "$debs/${p}_"*.deb 2>/dev/null | head -1)
  [ -n "$f" ] || fail "no $p package in $debs"
  files+=("$f")
done

# One installation on the machine at a time: another run's dpkg -i would
# replace the packages under this one.
exec {lock}>/tmp/zel-deb-test.lock
flock "$lock"
work=$(mktemp -d "${TMPDIR:-/tmp}/zel-deb-XXXXXX")

# dpkg LOG ARGUMENTS...: dpkg, waiting (up to ten minutes) while someone
# else's apt-get or dpkg holds the machine's package lock.
dpkg_waiting() {
  local log=$1 attempt
  shift
  for attempt in $(seq 120); do
    dpkg "$@" >"$log" 2>&1 && return 0
    grep -qi 'lock' "$log" || return 1
    sleep 5
  done
  return 1
}
purge() { dpkg_waiting "$work/purge.log" --purge "${packages[@]}" || cat "$work/purge.log" >&2; rm -rf "$work"; }
trap purge EXIT
dpkg_waiting "$work/purge.log" --purge "${packages[@]}" || true
dpkg_waiting "$work/install.log" -i "${files[@]}" || { cat "$work/install.log"; fail "dpkg -i failed"; }
echo "deb_test: installed $(dpkg-query -W -f '${Package} ' "${packages[@]}")"

for program in zel-uisim zel-piccsim zel-simctl zel-sale zel-topup; do
  path=$(command -v "$program") || fail "$program is not on PATH"
  ! readelf -d "$path" | grep -qE 'RPATH|RUNPATH' || fail "$path carries a runtime path"
done

# The sample, as an application outside the tree builds it, against /usr.
cmake -S "$src/examples/consumer" -B "$work/cmake" >"$work/cmake.log" 2>&1 ||
  { cat "$work/cmake.log"; fail "find_package(zel) against the installed package failed"; }
cmake --build "$work/cmake" >>"$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; fail "the CMake build failed"; }
mkdir -p "$work/pc"
make -s -C "$src/examples/consumer" OUT="$work/pc" WERROR=-Werror >"$work/pc.log" 2>&1 ||
  { cat "$work/pc.log"; fail "the pkg-config build failed"; }

for sale in "$work/cmake/sale" "$work/pc/sale"; do
  "$src/scripts/run-sale.sh" --installed /usr/bin --sale "$sale" --out "$work/out" >"$work/sale.log" 2>&1 ||
    { cat "$work/sale.log"; fail "the sale of $sale failed"; }
  grep -q "^SALE APPROVED 12.50 EUR card \*\{10\}E5F6 VISA CREDIT" "$work/sale.log" ||
    { cat "$work/sale.log"; fail "$sale: no approved sale"; }
  echo "deb_test: $sale: $(grep '^SALE' "$work/sale.log")"
done
echo "deb_test: the installed packages run a sale"

cp -r "$src/examples/python" "$work/python"
(cd "$work/python" && env -u ZEL_BUILD_DIR -u ZEL_LIBRARY_PATH -u PYTHONPATH \
  /usr/bin/python3 -m pytest -p no:cacheprovider -q .) || fail "the Python sample tests failed"
[ "$(/usr/bin/python3 -c 'import zel; print(zel.__file__)')" = /usr/lib/python3/dist-packages/zel/__init__.py ] ||
  fail "the Python samples did not use the installed python3-zel"
echo "deb_test: the Python sample tests pass against the installed python3-zel"
