#!/usr/bin/env bash
# check_abi_test.sh SOURCE - scripts/check-abi.sh against small libraries
# made here: it takes exactly libc.so.6, and librt.so.1 beside it only for
# a library built against a C library older than 2.34 (the message queue
# calls bound from librt, nothing of libc from 2.34 on). The old C library
# is played by a stand-in librt.so.1 whose mq_open has librt's old version.
set -uo pipefail

src=$1
cc=${CC:-cc}
work=$(mktemp -d "${TMPDIR:-/tmp}/zel-check-abi-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0

printf 'ZEL_T_1 { global: zel_t; local: *; };\n' >t.map
printf 'GLIBC_2.3.4 { global: mq_open; local: *; };\n' >oldrt.map
printf 'int mq_open(const char *n, int f) { (void)n; return f; }\n' >oldrt.c
mkdir -p old
"$cc" -shared -fPIC -o old/librt.so.1 -Wl,-soname,librt.so.1 -Wl,--version-script=oldrt.map oldrt.c || exit 1

# library NAME SOURCE LINK-ARGUMENTS...
library() {
  local name=$1 source=$2
  shift 2
  printf '%s\n' "$source" >"$name.c"
  "$cc" -shared -fPIC -o "lib$name.so.1" -Wl,-soname,"lib$name.so.1" -Wl,--version-script=t.map "$name.c" "$@"
}
library libc-only 'int zel_t(void) { return 0; }' -Wl,--no-as-needed -lc
library old-rt 'int mq_open(const char *, int); int zel_t(void) { return mq_open("/q", 0); }' \
  -Wl,--no-as-needed old/librt.so.1 -lc
library new-rt '#include <mqueue.h>
int zel_t(void) { return (int)mq_open("/q", 0); }' -Wl,--no-as-needed -l:librt.so.1 -lc
library stdcxx 'int zel_t(void) { return 0; }' -Wl,--no-as-needed -lstdc++

# A 32-bit library binds the _time64 calls only when it was built with
# 64-bit time: the same source either way.
armcc=${ARMCC:-arm-linux-gnueabihf-gcc}
time_source='#include <time.h>
#include <sys/stat.h>
int zel_t(void) { struct timespec t; struct stat st; clock_gettime(CLOCK_MONOTONIC, &t);
  return fstat(0, &st) + (int)t.tv_nsec; }'
arm_cases=
if command -v "$armcc" >/dev/null; then
  cc=$armcc library time32 "$time_source" -Wl,--no-as-needed -lc
  cc=$armcc library time64 "$time_source" -D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64 \
    -Wl,--no-as-needed -lc
  arm_cases='time32|1|binds calls of the 32-bit time_t (build with -D_TIME_BITS=64): clock_gettime fstat
time64|0|NEEDED libc.so.6, SONAME libtime64.so.1, 1 symbols'
else
  echo "check_abi_test: no $armcc, the 32-bit time cases are not run"
fi

# LIBRARY|EXIT STATUS|A LINE IT PRINTS
while IFS='|' read -r name status expected; do
  [ -n "$name" ] || continue
  output=$(bash "$src/scripts/check-abi.sh" "lib$name.so.1" t.map 2>&1)
  rc=$?
  if [ "$rc" != "$status" ] || [[ $output != *"$expected"* ]]; then
    echo "FAIL $name: exit $rc (want $status): $output"
    echo "     wanted: $expected"
    failures=$((failures + 1))
  fi
done <<CASES
libc-only|0|NEEDED libc.so.6, SONAME liblibc-only.so.1, 1 symbols
old-rt|0|NEEDED librt.so.1 libc.so.6, SONAME libold-rt.so.1
new-rt|1|librt.so.1 belongs only to a build against glibc older than 2.34
stdcxx|1|NEEDED entries are [libstdc++.so.6 libc.so.6], expected exactly libc.so.6
$arm_cases
CASES
[ "$failures" -eq 0 ] && echo "check_abi_test: every case passed"
[ "$failures" -eq 0 ]
