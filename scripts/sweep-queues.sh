#!/usr/bin/env bash
# sweep-queues.sh [-n]
#
# Removes the POSIX message queues that test processes and simulators left
# behind when they died without cleaning up (a crash, a kill at a ctest
# time-out). Queues outlive their processes, and every queue of a user
# counts against one per-user byte budget (RLIMIT_MSGQUEUE, 800 KiB by
# default; a process without CAP_SYS_RESOURCE cannot lift it): a few dozen
# leftovers and no test can create its queues any more.
#
# The work is zel-mqclean's (tools/mqclean), which removes a queue only
# when its owner is gone and never one whose owner may be alive. The sweep
# runs before the build, in the machine's own IPC namespace, so it builds
# the tool on its own first (one compiler run, into build/sweep, again
# only when a source changed). It says what it removed, who holds each
# queue it left, and how much of the budget is free then; -n only lists.
# Exit 0 also when nothing can be swept here (no compiler yet, queues that
# cannot be listed): the test command goes on either way.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
remove=(--remove)
if [ "${1:-}" = "-n" ]; then
  remove=()
elif [ $# -gt 0 ]; then
  echo "usage: $0 [-n]" >&2
  exit 2
fi

sources=("$root"/tools/mqclean/*.cpp "$root"/common/QueueLock.cpp "$root"/common/ToolSupport.cpp)
tool=$root/build/sweep/zel-mqclean
stale_build=0
[ -x "$tool" ] || stale_build=1
for f in "${sources[@]}" "$root"/tools/mqclean/*.h "$root"/common/*.h; do
  [ "$f" -nt "$tool" ] && stale_build=1
done
if [ $stale_build -eq 1 ]; then
  if ! command -v c++ >/dev/null; then
    echo "sweep-queues: no C++ compiler yet, nothing swept" >&2
    exit 0
  fi
  version=$(sed -n 's/^project(zel VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
  mkdir -p "$root/build/sweep"
  if ! c++ -std=c++20 -O1 -DZEL_VERSION="\"$version\"" -I"$root/common" -I"$root/tools/mqclean" \
       -I"$root/inc" -I"$root/services/inc" -I"$root/services/ui/inc" -I"$root/services/picc/inc" \
       "${sources[@]}" -o "$tool"; then
    echo "sweep-queues: zel-mqclean does not build, nothing swept" >&2
    exit 0
  fi
fi

# What it removes, and who holds the queues it leaves; not other programs' queues.
report=$("$tool" --all "${remove[@]}" | grep -v ' not ours: ')
[ -z "$report" ] || sed 's/^/sweep-queues: /' <<<"$report"
if [ ${#remove[@]} -gt 0 ]; then
  echo "sweep-queues: removed $(grep -c ' removed: ' <<<"$report") stale queues"
fi
# What is left of the budget for the run: the queues of this user's other
# jobs on the machine count against it too.
if room=$(PYTHONPATH="$root/python" python3 -m zel._room 2>/dev/null); then
  read -r _ limit _ free _ <<<"$room"
  if [ "$limit" != unlimited ]; then
    echo "sweep-queues: $((free / 1024)) KiB of this user's $((limit / 1024)) KiB of message queues are free"
  fi
fi
exit 0
