#!/usr/bin/env bash
# scripts/clean-queues.sh: removes the message queues that test runs of
# this project left behind when they were killed (client queues, event
# stand-in queues, fake daemon queues), so they stop counting against the
# user's RLIMIT_MSGQUEUE bytes. A queue is removed only when the process
# its name was made for is gone, or, for names that do not say which
# process made them, when it has not been used for ten minutes.
#
# Queues are listed through the mqueue file system; it is mounted on
# /dev/mqueue when it is not there yet and this user may mount it.
set -u

dir=/dev/mqueue
if ! mountpoint -q "$dir" 2>/dev/null; then
  mkdir -p "$dir" 2>/dev/null && mount -t mqueue none "$dir" 2>/dev/null
fi
if ! mountpoint -q "$dir" 2>/dev/null; then
  echo "clean-queues: $dir not available; nothing removed" >&2
  exit 0
fi

removed=0
for path in "$dir"/*; do
  [ -e "$path" ] || continue
  name=${path##*/}
  pid=
  case $name in
    uiQ*) pid=$((16#${name:3:8})) ;;
    cev*) [[ ${name:3} =~ ^[0-9a-f]+$ ]] && pid=$((16#${name:3})) ;;
    PICCQ*|harnessQ*|uidCmdQ|piccdCmdQ|UIEventQ) ;;
    *) continue ;;
  esac
  if [ -n "$pid" ]; then
    kill -0 "$pid" 2>/dev/null && continue
  elif [ -n "$(find "$path" -mmin -10)" ]; then
    continue
  fi
  rm -f "$path" && removed=$((removed + 1))
done
echo "clean-queues: removed $removed stale queue(s)"
