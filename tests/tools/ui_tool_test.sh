#!/usr/bin/env bash
# ui_tool_test.sh TOOLS SIM [EMULATOR...] - zel-ui against the simulated UI
# daemon: info, text, beep, led, backlight, a signature into a file, events
# as they arrive, and the exit codes of a refused request and of a usage
# error.
set -euo pipefail
source "$(dirname "$0")/simulators.sh"
tools=$1 sim=$2
shift 2
emulator=("$@")
out=$(mktemp -d "${TMPDIR:-/tmp}/zel-ui-tool-XXXXXX")
ui() { "${emulator[@]}" "$tools/zel-ui" "$@"; }

start_ui --geometry 480x272

expect_status 0 ui info
grep -qx "display: 480 x 272, lcd type 2, border 1" "$out/last.out" || fail "info: no display size"
grep -q "^tool version: " "$out/last.out" || fail "info: no version"

expect_status 0 ui text --clear "Hello there"
grep -qx "text area [0-9]* at 0,0,480,272" "$out/last.out" || fail "text: no area"
ctl ui screen >"$out/screen"
grep -q "Hello there" "$out/screen" || fail "text: not on the screen"
# The same place again overlaps: the daemon's status is named.
expect_status 1 ui text "Again"
grep -qx "zel-ui: UI_DisplayText: UI-Text Areas Overlap (0x30007)" "$out/last.err" || fail "overlap not named"

expect_status 0 ui beep --duration 50 --frequency 1000
expect_status 0 ui led 2 on
expect_status 0 ui backlight 80
grep -q "BUZZ\|buzz" "$out/uisim.log" || fail "the beep did not reach the daemon"

(ctl ui wait signature 20s && ctl ui sign) >/dev/null &
expect_status 0 ui sign --timeout 20 "$out/signature.png"
[ "$(head -c 4 "$out/signature.png" | tail -c 3)" = PNG ] || fail "sign: not a PNG"
grep -qx "signature: $(stat -c %s "$out/signature.png") bytes in $out/signature.png" "$out/last.out" ||
  fail "sign: size not reported"

(ctl ui wait event 20s && ctl ui key 0x31 enter) >/dev/null &
expect_status 0 ui events --count 2 --timeout 20
cat >"$out/events.want" <<'WANT'
EVENT_UI_TYPE_KEYPRESS id 0 state 1 key 0x31
EVENT_UI_TYPE_KEYPRESS id 0 state 1 key 0xd
WANT
diff "$out/events.want" "$out/last.out" || fail "events printed otherwise"
expect_status 1 ui events --timeout 1
grep -q "UI-Timeout" "$out/last.err" || fail "a quiet wait is not named"

expect_status 2 ui led 1
expect_status 2 ui sign --format gif x.gif
expect_status 2 ui nosuchcommand
rm -rf "$out"
echo "ui_tool_test: passed"
