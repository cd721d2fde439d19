#!/usr/bin/env bash
# same_packages_test.sh DIR CLEAN - the packages built in a root with only
# the declared build dependencies (CLEAN, scripts/package.sh --clean-root)
# are the packages built on this machine (DIR): the same packages, each
# with the same files and the same dependencies. A part that the clean
# build lacks a tool or library for shows here as a missing file.
set -euo pipefail

fail() { echo "same_packages_test: $*" >&2; exit 1; }
[ $# -eq 2 ] || fail "usage: $0 DIR CLEAN"
work=$(mktemp -d "${TMPDIR:-/tmp}/zel-same-packages-XXXXXX")
trap 'rm -rf "$work"' EXIT

# describe DEB: its dependency fields and its files, one a line.
describe() {
  local field
  for field in Depends Recommends Suggests Provides; do
    echo "$field: $(dpkg-deb -f "$1" "$field")"
  done
  dpkg-deb -c "$1" | awk '{print $6}' | sort
}

names() { ls "$1" | sed -n 's/^\([^_]*\)_.*\.deb$/\1/p' | grep -v -- '-dbgsym$' | sort; }
[ "$(names "$1")" = "$(names "$2")" ] ||
  fail "different packages: $(names "$1" | tr '\n' ' ')/ $(names "$2" | tr '\n' ' ')"
differs=0
for name in $(names "$1"); do
  describe "$(ls "$1/${name}"_*.deb)" >"$work/here"
  describe "$(ls "$2/${name}"_*.deb)" >"$work/clean"
  if ! diff -u "$work/here" "$work/clean" >"$work/$name.diff"; then
    echo "same_packages_test: $name differs (- here, + clean root):"
    cat "$work/$name.diff"
    differs=1
  fi
done
[ $differs -eq 0 ] || fail "the clean build makes other packages"
echo "same_packages_test: $(names "$1" | wc -l) packages alike: $(names "$1" | tr '\n' ' ')"
