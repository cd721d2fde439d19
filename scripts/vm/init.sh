#!/bin/busybox sh
# /init of the ARMv7 VM: mounts what the tests need, sets the wall clock
# that the kernel's command line names (zel.clock=SECONDS since the
# epoch), runs the plan (/zel/plan.sh: every test of the armhf build, then
# the sample sale), prints one line per test that the PC reads back, and
# powers off.
#
#   ZELVM RESULT PASS|FAIL|SKIP NAME SECONDS CLOCK [REASON]
#   ZELVM FIGURE NAME: [ what ] ...   (a figure the test printed)
#   ZELVM DONE
# CLOCK is the wall clock, in seconds since the epoch, as the test ended.
/bin/busybox mkdir -p /sbin /usr/bin /usr/sbin
/bin/busybox --install -s
export PATH=/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root TMPDIR=/tmp LANG=C.UTF-8
# The tests that step the wall clock run only where it is the VM's own.
export ZEL_ON_TARGET=1

mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mkdir -p /dev/mqueue /dev/shm
# devtmpfs has no /dev/fd: bash's process substitution needs it.
ln -sf /proc/self/fd /dev/fd
mount -t mqueue mqueue /dev/mqueue
mount -t tmpfs shm /dev/shm
# /tmp is the initramfs's own, in memory already: a tmpfs over it would
# hide the build tree where that lies under /tmp. What is there at boot
# stays between tests.
mkdir -p /tmp
keep_in_tmp=
for entry in /tmp/* /tmp/.[!.]*; do
  [ -e "$entry" ] && keep_in_tmp="$keep_in_tmp -k ${entry#/tmp/}"
done
ip link set lo up 2>/dev/null

# Debian 12's armhf fontconfig (which the simulators draw with) has a
# 32-bit time_t: a cache file or font directory whose times are past 2038
# fails its stat with EOVERFLOW, and the simulators then draw without
# fonts. So the cache is made while the clock is still the board's, and
# reading a file past 2038 must not give it a new access time.
mount -o remount,noatime /
fc-cache >/dev/null 2>&1

clock=
for word in $(cat /proc/cmdline); do
  case $word in
    zel.clock=*) clock=${word#zel.clock=} ;;
  esac
done
if [ -n "$clock" ]; then
  zel-vm-clock "$clock" >/dev/null || echo "ZELVM RESULT FAIL set_clock 0 0 cannot set the clock"
fi
echo "ZELVM START $(cat /proc/uptime | cut -d' ' -f1) s after boot, clock $(zel-vm-clock), $(uname -r) $(uname -m), $(nproc) CPUs"

centis() { awk '{ printf "%d", $1 * 100 }' /proc/uptime; }
seconds() { echo "$1" | awk '{ printf "%.2f", $1 / 100 }'; }

# What a test left behind (a process, a queue, a lock file, when it
# crashed) goes before the next one starts, as on a fresh machine: as
# process 1 the shell is the one that kill -1 spares.
clean_up() {
  kill -KILL -1 2>/dev/null
  zel-vm-clean $keep_in_tmp /tmp
  zel-vm-clean /dev/mqueue
}

# zel_test NAME LIMIT DIR SKIP-CODE COMMAND...: runs one test.
zel_test() {
  name=$1 limit=$2 dir=$3 skipcode=$4
  shift 4
  clean_up
  t0=$(centis)
  (cd "$dir" && exec timeout "$limit" "$@") >/run/zel-test.out 2>&1 </dev/null
  rc=$?
  took="$(seconds $(($(centis) - t0))) $(zel-vm-clock | cut -d' ' -f1)"
  # The tests print their measurements as "[ what ] figure".
  grep '^\[ [a-z][a-z ]* \]' /run/zel-test.out | sed "s/^/ZELVM FIGURE $name: /"
  if [ $rc -eq 0 ]; then
    echo "ZELVM RESULT PASS $name $took"
  elif [ "$skipcode" != - ] && [ $rc -eq "$skipcode" ]; then
    echo "ZELVM RESULT SKIP $name $took skipped by the test itself"
  else
    echo "---- $name failed (exit $rc), the end of its output:"
    tail -n 120 /run/zel-test.out
    echo "---- end of $name"
    echo "ZELVM RESULT FAIL $name $took exit $rc"
  fi
}

# zel_skip NAME REASON: a test the VM cannot run.
zel_skip() {
  echo "ZELVM RESULT SKIP $1 0 $(zel-vm-clock | cut -d' ' -f1) $2"
}

. /zel/plan.sh
echo "ZELVM DONE $(cat /proc/uptime | cut -d' ' -f1) s after boot, clock $(zel-vm-clock)"
sync
poweroff -f
