#!/usr/bin/env bash
# trace_probe_test.sh TOOLS PROBE [EMULATOR...] - the probe's exchanges, made
# by several threads at once, are all in the trace, each paired with its
# own answer; the probe's checks of what the shim passes through hold; and
# the probe behaves the same without the trace.
set -euo pipefail
source "$(dirname "$0")/../integration/isolate.sh"
tools=$1 probe=$2
shift 2
emulator=("$@")
out=$(mktemp -d "${TMPDIR:-/tmp}/zel-trace-probe-XXXXXX")
trap 'rm -rf "$out"' EXIT
fail() { echo "trace_probe_test: $*" >&2; exit 1; }

"${emulator[@]}" "$probe" || fail "the probe fails without the trace"
"${emulator[@]}" "$tools/zel-trace" --json -o "$out/trace" -- "${emulator[@]}" "$probe" ||
  fail "the probe fails under the trace"
python3 - "$out/trace" <<'PY' || fail "the trace is not the probe's exchanges"
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1])]
exchanges = [l for l in lines if l["type"] == "exchange"]
assert len(exchanges) == 4 * 50, len(exchanges)
assert all(e["ok"] and e["command"] == "UID_CMD_TYPE_BUZZ" for e in exchanges)
# Each client queue's exchanges come in the order its thread made them.
by_queue = {}
for e in exchanges:
    by_queue.setdefault(e["queue"], []).append(e["fields"]["duration"])
assert len(by_queue) == 4 and all(v == sorted(v) and len(v) == 50 for v in by_queue.values()), by_queue
# The time-outs are no answer and no failure.
assert not [l for l in lines if l["type"] in ("receiveFailed", "answer", "stray")]
summary = [l for l in lines if l["type"] == "summary"]
assert len(summary) == 1 and summary[0]["count"] == 200 and summary[0]["failures"] == 0, summary
PY
echo "trace_probe_test: passed"
