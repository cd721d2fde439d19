#!/usr/bin/env bash
# scripts/vm/run.sh [--clock now|2040|crossing|SECONDS] [--build DIR] [--work DIR]
#
# Every armhf test, and the sample sale with the simulators, on a real
# 32-bit ARMv7 kernel: Debian 12's armmp kernel in qemu-system-arm (the
# virt board, a Cortex-A15, 2 CPUs, no network), booted from an initramfs
# made of the armhf build (default build/armhf). The VM's wall clock is set
# before the tests start:
#
#   now       the PC's date (the default)
#   2040      2040-01-01 00:00:00 UTC
#   crossing  a minute before 2038-01-19 03:14:07 UTC, so that the limit of
#             a 32-bit time_t passes while the tests run
#   SECONDS   any second since the epoch
#
# The kernel, the C library, busybox, bash and python3 are downloaded once
# into WORK/cache (default build/vm). Prints each test's result, the console log
# is WORK/console-CLOCK.log. Exit status 0 only when every test that ran
# passed; skipped ones are listed with their reasons.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build/armhf
work=$root/build/vm
clock=now
while [ $# -gt 0 ]; do
  case $1 in
    --clock) clock=$2; shift 2 ;;
    --build) build=$(realpath -m "$2"); shift 2 ;;
    --work) work=$(realpath -m "$2"); shift 2 ;;
    -h|--help) sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "vm: unknown argument $1 (try --help)" >&2; exit 2 ;;
  esac
done
case $clock in
  now) seconds=$(date +%s) ;;
  2040) seconds=2208988800 ;;
  crossing) seconds=$((2147483647 - 60)) ;;
  *[!0-9]*|'') echo "vm: --clock wants now, 2040, crossing or seconds" >&2; exit 2 ;;
  *) seconds=$clock ;;
esac
[ -f "$build/CMakeCache.txt" ] || { echo "vm: no armhf build in $build (scripts/test.sh armhf makes it)" >&2; exit 2; }
for tool in qemu-system-arm cpio patchelf arm-linux-gnueabihf-gcc; do
  command -v $tool >/dev/null || { echo "vm: $tool is missing (scripts/deps.txt)" >&2; exit 2; }
done

mkdir -p "$work"
"$root/scripts/vm/fetch.sh" "$work/cache"

# The VM's own helpers, static and with 64-bit time.
helpers=$work/bin
mkdir -p "$helpers"
for helper in clock clean; do
  if [ ! -x "$helpers/zel-vm-$helper" ] || [ "$root/scripts/vm/$helper.c" -nt "$helpers/zel-vm-$helper" ]; then
    arm-linux-gnueabihf-gcc -std=c11 -O2 -Wall -Wextra -Werror -D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64 \
      -static -s -o "$helpers/zel-vm-$helper" "$root/scripts/vm/$helper.c"
  fi
done

# One image serves every clock: made again only when the build or these
# scripts changed since.
initrd=$work/initrd
if [ ! -f "$initrd" ] ||
  [ -n "$(find "$build" "$root/scripts/vm" "$root/tests" -newer "$initrd" -type f \
      -not -path '*/CMakeFiles/*' -not -path '*/Testing/*' -print -quit)" ]; then
  echo "vm: making the initramfs from $build"
  python3 "$root/scripts/vm/initrd.py" --build "$build" --cache "$work/cache" \
    --helpers "$helpers" --out "$initrd"
fi
kernel=$(ls "$work"/cache/root/boot/vmlinuz-* | head -1)

log=$work/console-$clock.log
echo "vm: booting $(basename "$kernel") with the clock at $(date -u -d "@$seconds" '+%F %T UTC')"
t0=$(date +%s)
set +e
# The board's default network card wants a boot ROM Debian's qemu lacks,
# and the tests need no network. A hung VM is ended after 15 minutes.
timeout 900 qemu-system-arm -M virt -cpu cortex-a15 -smp 2 -m 1024 -nic none -nographic \
  -no-reboot -kernel "$kernel" -initrd "$initrd" \
  -append "console=ttyAMA0 quiet panic=-1 zel.clock=$seconds" </dev/null |
  tr -d '\r' | tee "$log" | grep --line-buffered -v '^ZELVM RESULT PASS'
qemu_rc=${PIPESTATUS[0]}
set -e
took=$(($(date +%s) - t0))

passed=$(grep -c '^ZELVM RESULT PASS' "$log" || true)
failed=$(grep -c '^ZELVM RESULT FAIL' "$log" || true)
skipped=$(grep -c '^ZELVM RESULT SKIP' "$log" || true)
echo
echo "vm: clock $clock: $passed passed, $failed failed, $skipped skipped in $took s (qemu exit $qemu_rc)"
# Which test was running when a 32-bit time_t ran out, if it did.
across=$(awk '$1 == "ZELVM" && $2 == "RESULT" && $6 > 2147483647 { print $4; exit }' "$log")
if [ "$seconds" -le 2147483647 ] && [ -n "$across" ]; then
  echo "vm: the clock passed 2038-01-19 03:14:07 UTC during $across"
fi
grep '^ZELVM RESULT FAIL' "$log" | sed 's/^ZELVM RESULT /vm:   /' || true
grep '^ZELVM RESULT SKIP' "$log" | sed 's/^ZELVM RESULT /vm:   /' || true
if ! grep -q '^ZELVM DONE' "$log"; then
  echo "vm: the VM did not finish its plan (see $log)" >&2
  exit 1
fi
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
