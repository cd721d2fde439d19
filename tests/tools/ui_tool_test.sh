#!/usr/bin/env bash
# ui_tool_test.sh TOOLS SIM [EMULATOR...] - zel-ui against the simulated UI
# daemon: info; a text that takes one line unless told where, and a hint
# where texts overlap; beep; led and backlight within their ranges; a
# signature into a file; events as they arrive, keys by name; and the exit
# codes of a refused request and of usage errors.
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

# Without --at a text takes a line of its size (6: 18 pixels) at the top,
# which leaves the rest of the screen to texts placed with --at.
expect_status 0 ui text --clear "Hello there"
grep -qx "text area [0-9]* at 0,0,480,18" "$out/last.out" || fail "text: not one line at the top"
expect_status 0 ui text --at 0,100,480,30 "Further down"
ctl ui screen >"$out/screen"
grep -q "Hello there" "$out/screen" && grep -q "Further down" "$out/screen" || fail "text: not both on the screen"
# The same place again overlaps: the daemon's status is named, with a hint.
expect_status 1 ui text "Again"
[ "$(cat "$out/last.err")" = "zel-ui: UI_DisplayText: UI-Text Areas Overlap (0x30007)
zel-ui: text: a text already on the screen holds part of 0,0,480,18: give --at a free place, or --clear the screen first" ] ||
  fail "overlap not named with its hint: $(cat "$out/last.err")"

expect_status 0 ui beep --duration 50 --frequency 1000
expect_status 0 ui led 2 on
expect_status 0 ui led 4 off
expect_status 0 ui backlight 0
expect_status 0 ui backlight 100
grep -q "virtual LED 4: 0" "$out/uisim.log" || fail "led 4 did not reach the daemon"
# Out of range: refused before the daemon is asked.
for args in "led 0 on" "led 5 on" "led 9 on" "backlight 101" "backlight 500"; do
  expect_status 2 ui $args
  grep -q "is [0-9]* to [0-9]*, not" "$out/last.err" || fail "$args: the range is not said"
done
! grep -q "virtual LED [059]:" "$out/uisim.log" || fail "an LED out of range reached the daemon"
grep -q "BUZZ\|buzz" "$out/uisim.log" || fail "the beep did not reach the daemon"

(ctl ui wait signature 20s && ctl ui sign) >/dev/null &
expect_status 0 ui sign --timeout 20 "$out/signature.png"
[ "$(head -c 4 "$out/signature.png" | tail -c 3)" = PNG ] || fail "sign: not a PNG"
grep -qx "signature: $(stat -c %s "$out/signature.png") bytes in $out/signature.png" "$out/last.out" ||
  fail "sign: size not reported"

(ctl ui wait event 20s && ctl ui key 0x31 enter cancel f2 0x1234) >/dev/null &
expect_status 0 ui events --count 5 --timeout 20
cat >"$out/events.want" <<'WANT'
EVENT_UI_TYPE_KEYPRESS id 0 state 1 key 1
EVENT_UI_TYPE_KEYPRESS id 0 state 1 key enter
EVENT_UI_TYPE_KEYPRESS id 0 state 1 key cancel
EVENT_UI_TYPE_KEYPRESS id 0 state 1 key f2
EVENT_UI_TYPE_KEYPRESS id 0 state 1 key 0x1234
WANT
diff "$out/events.want" "$out/last.out" || fail "events printed otherwise"
expect_status 1 ui events --timeout 1
grep -q "UI-Timeout" "$out/last.err" || fail "a quiet wait is not named"

expect_status 2 ui led 1
expect_status 2 ui sign --format gif x.gif
expect_status 2 ui nosuchcommand
rm -rf "$out"
echo "ui_tool_test: passed"
