#!/usr/bin/env bash
# pcsc_test.sh BIN SIM TOOLS EXAMPLES CARDS - both directions between the
# PICC side and PC/SC, against a real pcscd with the vpcd reader driver:
#  - zel-piccsim --vpcd is the virtual card in vpcd's reader: pcsc_scan and
#    a small PC/SC client see its ATR, identifier and APDU answers;
#  - zel-piccd-pcsc serves /piccdCmdQ from that reader: zel-picc scan, apdu
#    and mifare give what they give against the simulator with the same
#    cards; removal is seen; pcscd stopped makes calls fail with a service
#    status, and once it is back the daemon serves again; the sample sale
#    is approved through it.
# Runs as root only (a mount and a network namespace of its own: pcscd's
# socket lives in /run/pcscd, vpcd listens on 127.0.0.1:35963); exits 77
# (skipped) elsewhere or without pcscd and vpcd.
set -euo pipefail
[ -n "${ZEL_PCSC_TRACE:-}" ] && set -x
bin=$1 sim=$2 tools=$3 examples=$4 cards=$5
source "$(dirname "$0")/pcsc_env.sh"

# ---- the other direction: PC/SC programs see the simulator's card --------
card present visa
until_ok 5 "$bin/zel_pcsc_probe" "Virtual PCD" || fail "no card in vpcd's reader"
"$bin/zel_pcsc_probe" "Virtual PCD" 00A404000E325041592E5359532E444446303100 00B2010C00 >"$out/probe.out"
grep -qx 'atr 3B80800101' "$out/probe.out" || fail "not the ATR of an ISO 14443-4 card: $(cat "$out/probe.out")"
grep -qx 'uid 04A1B2C3D4E5F69000' "$out/probe.out" || fail "FF CA did not give the identifier"
grep -q '^answer 6F30840E.*9000$' "$out/probe.out" || fail "the SELECT was not answered as the card file says"
grep -qx 'answer 6D00' "$out/probe.out" || fail "the card file's default answer did not come"
card remove visa
card present blank
until_ok 5 sh -c "pcsc_scan -c -n | grep -q '3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 01 00 00 00 00 6A'" ||
  fail "pcsc_scan does not show a MIFARE Classic 1K ATR"
card remove blank

# zel-terminal is vpcd's card as well, for the card in its tray.
card remove
until_ok 5 sh -c "! '$bin/zel_pcsc_probe' 'Virtual PCD'" || fail "the card stayed in vpcd's reader"
if [ -x "$sim/zel-terminal" ]; then
  unshare --ipc "$sim/zel-terminal" --force --listen 127.0.0.1:0 --cards "$cards" --picc-control "$out/tray.sock" \
    --vpcd 127.0.0.1:35963 2>"$out/terminal.log" &
  terminal=$!
  pids+=("$terminal")
  until_ok 5 "$sim/zel-simctl" "$out/tray.sock" present transit || fail "zel-terminal did not start"
  until_ok 5 "$bin/zel_pcsc_probe" "Virtual PCD" || fail "zel-terminal's card is not in vpcd's reader"
  "$bin/zel_pcsc_probe" "Virtual PCD" >"$out/tray.out"
  grep -qx 'uid 1A2B3C4D9000' "$out/tray.out" || fail "zel-terminal's card answers otherwise: $(cat "$out/tray.out")"
  kill -TERM "$terminal"
  wait "$terminal" || true
fi

# ---- the same tool runs against the simulator and zel-piccd-pcsc ----------
printf 'A0A1A2A3A4A5\n' >"$out/keys"
# present NAME / remove: the card in the field of the daemon under test.
# Through PC/SC a change shows after pcscd's next look at the reader.
scenario() {
  local dir=$1 ctl=$2
  present() { "$sim/zel-simctl" "$ctl" present "$1" >/dev/null; [ "$dir" = sim ] || sleep 1; }
  remove() { "$sim/zel-simctl" "$ctl" remove >/dev/null; [ "$dir" = sim ] || sleep 1; }
  picc() { "$tools/zel-picc" "$@" 2>&1 | sed -E 's/[0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]+)? ?//g' || true; }
  present visa
  picc scan --count 1 --poll 5 >"$out/$dir/scan"
  picc apdu 00A404000E325041592E5359532E444446303100 00A4040007A0000000031010 00A40400023F00 >"$out/$dir/apdu"
  remove
  present blank
  picc mifare --transport-key dump >"$out/$dir/dump"
  picc mifare --transport-key write 1 000102030405060708090A0B0C0D0E0F read 1 2 >"$out/$dir/write" 
  picc apdu 00A404000E325041592E5359532E444446303100 >"$out/$dir/apdu-on-mifare"
  remove
  present transit
  picc mifare --keys "$out/keys" value 4 >"$out/$dir/value"
  picc mifare --keys "$out/keys" debit 4 250 >>"$out/$dir/value"
  picc mifare --keys "$out/keys" value 4 >>"$out/$dir/value"
  picc mifare --transport-key read 4 >"$out/$dir/refused"
  remove
}

"$sim/zel-piccsim" --force --cards "$cards" --control "$out/ref.sock" 2>"$out/ref.log" &
ref=$!
pids+=("$ref")
until_ok 5 "$sim/zel-simctl" "$out/ref.sock" cards || fail "the reference simulator did not start"
scenario sim "$out/ref.sock"
kill -TERM "$ref"
wait "$ref" || true

"$sim/zel-piccd-pcsc" --force --reader "Virtual PCD" -v 2>"$out/piccd.log" &
piccd=$!
pids+=("$piccd")
until_ok 5 grep -q "serving reader 'Virtual PCD 00 00'" "$out/piccd.log" || fail "zel-piccd-pcsc found no reader"
scenario pcsc "$out/card.sock"
for f in scan apdu dump write apdu-on-mifare value refused; do
  diff -u "$out/sim/$f" "$out/pcsc/$f" >&2 || fail "zel-picc $f: zel-piccd-pcsc answers otherwise than the simulator"
done
grep -q '9000' "$out/pcsc/apdu" || fail "no APDU answered: $(cat "$out/pcsc/apdu")"
grep -qi '1000' "$out/pcsc/value" && grep -qi '750' "$out/pcsc/value" || fail "the debit did not show: $(cat "$out/pcsc/value")"
if grep -E '04A1B2C3|A0A1A2A3A4A5|6F30840E' "$out/piccd.log"; then
  fail "card data or a key reached zel-piccd-pcsc's log"
fi

# ---- info: what a PC/SC reader cannot give is named, the rest is shown
"$tools/zel-picc" info >"$out/info" 2>&1 || fail "zel-picc info failed: $(cat "$out/info")"
# vpcd's reader, "Virtual PCD 00 00", does not fit the answer's 32 bytes
# beside the daemon's name: it is left out, not cut.
grep -qx 'driver version: zel-piccd-pcsc' "$out/info" || fail "zel-picc info shows no whole driver version: $(cat "$out/info")"
grep -qx 'parameter file: not available from this reader (PICC-Unknown Command)' "$out/info" ||
  fail "zel-picc info does not name the missing parameter file: $(cat "$out/info")"

# ---- removal: a watch started with the card on the reader fires when it goes
card present visa
"$tools/zel-picc" scan --count 2 --poll 5 >"$out/removal" 2>&1 &
scan=$!
until_ok 5 grep -q "PICCD_CMD_START_POLLING" "$out/piccd.log"
sleep 1.5
card remove
sleep 1.5
card present visa
wait "$scan" || fail "zel-picc scan failed: $(cat "$out/removal")"
grep -q 'left' "$out/removal" || fail "zel-picc scan did not see the card go: $(cat "$out/removal")"

# ---- pcscd stopped: a service status; back again: served again ------------
# (visa is still on the reader)
kill -TERM "$pcscd_pid"
wait "$pcscd_pid" || true
until_ok 5 grep -q "reader 'Virtual PCD 00 00' lost" "$out/piccd.log" || fail "the lost reader went unnoticed"
rc=0
"$tools/zel-picc" apdu 00A40400023F00 >"$out/down" 2>&1 || rc=$?
[ "$rc" -ne 0 ] && grep -q 'Service Unavailable' "$out/down" ||
  fail "with pcscd stopped: $(cat "$out/down") (exit $rc)"
kill -0 "$piccd" || fail "zel-piccd-pcsc ended with pcscd"
start_pcscd
until_ok 10 "$tools/zel-picc" apdu 00A40400023F00 || fail "not served again after pcscd came back"

# ---- the sample sale, approved through zel-piccd-pcsc ---------------------
printf 'wait signature 60s\nsleep 100ms\nsign\n' >"$out/signature.script"
"$sim/zel-uisim" --force --control "$out/ui.sock" --script "$out/signature.script" 2>"$out/uisim.log" &
pids+=($!)
until_ok 5 "$sim/zel-simctl" "$out/ui.sock" help || fail "the UI simulator did not start"
seen=$(wc -l <"$out/piccd.log")
"$examples/zel-sale" --amount 12.50 --currency EUR --signature "$out/sale.png" >"$out/sale.out" 2>&1 &
sale=$!
until_ok 30 sh -c "tail -n +$((seen + 1)) '$out/piccd.log' | grep -q PICCD_CMD_REMOVE_CARD" ||
  fail "the sale did not get to the removal"
card remove
wait "$sale" || fail "the sale failed: $(cat "$out/sale.out")"
grep -q '^SALE APPROVED 12.50 EUR' "$out/sale.out" || fail "the sale was not approved: $(cat "$out/sale.out")"
echo "pcsc_test: passed"
