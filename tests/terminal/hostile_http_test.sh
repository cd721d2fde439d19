#!/usr/bin/env bash
# hostile_http_test.sh TERMINAL APP ZEL-UI CARDS MAX-MB MAX-MS - zel-terminal under
# hostile HTTP requests, in IPC and network namespaces of its own where it
# may: nothing outside sees its port, and no other run's queues exist.
set -euo pipefail
source "$(dirname "$0")/../integration/isolate.sh"
if [ -z "${ZEL_TEST_OWN_NET:-}" ] && command -v ip >/dev/null && unshare --net true 2>/dev/null; then
  exec env ZEL_TEST_OWN_NET=1 unshare --net bash -c 'ip link set lo up && exec bash "$@"' bash "$0" "$@"
fi
exec /usr/bin/python3 "$(dirname "$0")/hostile_http_test.py" "$@"
