#!/usr/bin/env bash
# terminal_test.sh TERMINAL SALE APP CARDS ZEL-UI - the browser test of
# zel-terminal, in an IPC namespace of its own where it may. Debian's
# python3 runs it: the browser driver is a Debian package.
set -euo pipefail
source "$(dirname "$0")/../integration/isolate.sh"
exec /usr/bin/python3 "$(dirname "$0")/terminal_test.py" "$@"
