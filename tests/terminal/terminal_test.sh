#!/usr/bin/env bash
# terminal_test.sh TERMINAL SALE APP CARDS ZEL-UI - the browser test of
# zel-terminal, in IPC and network namespaces of its own where it may:
# nothing outside sees its port. Debian's python3 runs it: the browser
# driver is a Debian package.
set -euo pipefail
source "$(dirname "$0")/../integration/isolate.sh"
if [ -z "${ZEL_TEST_OWN_NET:-}" ] && command -v ip >/dev/null && unshare --net true 2>/dev/null; then
  exec env ZEL_TEST_OWN_NET=1 unshare --net bash -c 'ip link set lo up && exec bash "$@"' bash "$0" "$@"
fi
exec /usr/bin/python3 "$(dirname "$0")/terminal_test.py" "$@"
