#!/usr/bin/env bash
# sweep-queues.sh [-n]
#
# Removes the POSIX message queues that test processes left behind when
# they died without cleaning up (a crash, a kill at a ctest time-out).
# Queues outlive their processes, and every queue of a user counts against
# one per-user byte budget (RLIMIT_MSGQUEUE, 800 KiB by default; a process
# without CAP_SYS_RESOURCE cannot lift it): a few dozen leftovers and no
# test can create its queues any more.
#
# The queues are listed through a private mount of the mqueue file system,
# so /dev/mqueue need not be mounted. A queue is removed only when no live
# process can own it:
#   uiQ<8 hex digits><n>, cev<pid>, harnessQ<pid>   that process is gone
#   PICCQ<pid><n>        no split of the digits into pid and counter
#                        names a running process with libzel_picc loaded
#                        (the name is not padded)
#   uidCmdQ, piccdCmdQ, UIEventQ
#                        no test program holds its lock file in /tmp
# Anything else is left alone. -n only lists what would be removed.
# Exit 0 also when the file system cannot be mounted (nothing is swept).
set -uo pipefail

dry=0
if [ "${1:-}" = "-n" ]; then
  dry=1
elif [ $# -gt 0 ]; then
  echo "usage: $0 [-n]" >&2
  exit 2
fi

if [ "${ZEL_SWEEP_INSIDE:-}" != 1 ]; then
  if ! command -v unshare >/dev/null; then
    echo "sweep-queues: unshare not found, nothing swept" >&2
    exit 0
  fi
  ZEL_SWEEP_INSIDE=1 exec unshare -m bash "$0" "$@"
fi

view=$(mktemp -d)
if ! mount -t mqueue none "$view" 2>/dev/null; then
  echo "sweep-queues: cannot mount the mqueue file system, nothing swept" >&2
  rmdir "$view"
  exit 0
fi

alive() {
  [ -d "/proc/$((16#$1))" ]
}

# True when some split of the hex digits into a pid and a counter of at
# least one digit names a running process that has the PICC library
# loaded (short prefixes name system processes, which own no such queue).
picc_owner_alive() {
  local digits=$1 k pid
  for ((k = 1; k < ${#digits}; k++)); do
    pid=$((16#${digits:0:k}))
    grep -qs libzel_picc "/proc/$pid/maps" && return 0
  done
  return 1
}

# The lock file of a daemon queue, as tests/harness/Queues.cpp names it
# for this IPC namespace.
ipc_namespace=$(readlink /proc/self/ns/ipc 2>/dev/null || echo ipc)
ipc_namespace=${ipc_namespace//[^[:alnum:]]/-}

daemon_queue_in_use() {
  local lock=/tmp/zel-queue-$ipc_namespace-$1.lock
  [ -e "$lock" ] || return 1
  ! flock -n "$lock" true
}

removed=0
for path in "$view"/*; do
  [ -e "$path" ] || continue
  name=$(basename "$path")
  stale=0
  if [[ $name =~ ^uiQ([0-9a-f]{8})[0-9a-f]+$ ]]; then
    alive "${BASH_REMATCH[1]}" || stale=1
  elif [[ $name =~ ^(cev|harnessQ)([0-9a-f]+)$ ]]; then
    alive "${BASH_REMATCH[2]}" || stale=1
  elif [[ $name =~ ^PICCQ([0-9a-f]+)$ ]]; then
    picc_owner_alive "${BASH_REMATCH[1]}" || stale=1
  elif [[ $name =~ ^(uidCmdQ|piccdCmdQ|UIEventQ)$ ]]; then
    daemon_queue_in_use "$name" || stale=1
  fi
  if [ $stale -eq 1 ]; then
    removed=$((removed + 1))
    if [ $dry -eq 1 ]; then
      echo "sweep-queues: would remove /$name"
    else
      rm -f "$path"
    fi
  fi
done

umount "$view"
rmdir "$view"
if [ $dry -eq 0 ]; then
  echo "sweep-queues: removed $removed stale queues"
fi
exit 0
