#!/usr/bin/env bash
# version_test.sh BUILD VERSION - every program the build installs (the
# tools, the simulators, zel-simctl, zel-terminal, the samples) answers
# --version with one line "NAME VERSION", the project's version, and
# status 0, without looking for a daemon or a socket.
set -euo pipefail
build=$1 version=$2
prefix=$(mktemp -d "${TMPDIR:-/tmp}/zel-version-XXXXXX")
trap 'rm -rf "$prefix"' EXIT
fail() { echo "version_test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
programs=("$prefix"/bin/*)
[ ${#programs[@]} -ge 8 ] || fail "too few programs installed: ${programs[*]}"
for program in "${programs[@]}"; do
  name=$(basename "$program")
  rc=0
  out=$(timeout 10 "$program" --version 2>&1) || rc=$?
  [ "$rc" -eq 0 ] && [ "$out" = "$name $version" ] ||
    fail "$name --version: exit $rc, printed: $out"
done
echo "version_test: ${#programs[@]} programs"
