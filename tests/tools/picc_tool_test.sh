#!/usr/bin/env bash
# picc_tool_test.sh TOOLS SIM CARDS [EMULATOR...] - zel-picc against the
# simulated PICC daemon: info; a scan that says it waits, times every
# line, names card types, sees cards come and go with their SELECT answer
# and goes on past a collision; APDUs from arguments and from stdin, each
# echoed, with the status word explained and a bad stdin line named by
# its number; MIFARE reads split by sector, several operations in one
# call, a dump to a file restored from it, with key-file keys and the
# transport key together and no key ever shown; and the exit codes of
# usage errors and of a failed operation.
set -euo pipefail
source "$(dirname "$0")/simulators.sh"
tools=$1 sim=$2 cards=$3
shift 3
emulator=("$@")
out=$(mktemp -d "${TMPDIR:-/tmp}/zel-picc-tool-XXXXXX")
picc() { "${emulator[@]}" "$tools/zel-picc" "$@"; }
# The output without each line's leading time.
untimed() { sed -E 's/^[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3} //' "$out/last.out"; }

start_picc --cards "$cards"

expect_status 0 picc info --variable 1 --registers 0x11
grep -qx "driver version: zel-piccsim RFID driver 1.0" "$out/last.out" || fail "no driver version"
grep -qx "parameter file path: /etc/zel/desk-reader.par" "$out/last.out" || fail "no parameter file"
grep -qx "variable 1: 3 (0x3)" "$out/last.out" || fail "no variable"
grep -qx "register 0x11: 0x84" "$out/last.out" || fail "no register"

# A card comes and goes; two collide and the scan waits until one is
# taken away, which it then sees. The first wait is one quoted argument.
(ctl picc 'wait poll 20s' && ctl picc present visa && sleep 0.3 && ctl picc remove visa &&
  ctl picc wait poll 20s && ctl picc present visa transit && sleep 1 && ctl picc remove visa) >/dev/null &
expect_status 0 picc scan --aid A0000000031010 --count 2 --poll 2
cat >"$out/scan.want" <<'WANT'
waiting for a card...
arrived: ISO 14443-4 type A, id 04A1B2C3D4E5F6
select A0000000031010: 6F1B8407A0000000031010A510500B5649534120435245444954870101 (sw 9000: success)
left: ISO 14443-4 type A, id 04A1B2C3D4E5F6
waiting for a card...
collision: PICC-Multiple Cards Detected (0x40006): several cards answer; take all but one away
arrived: MIFARE Classic 1K, id 1A2B3C4D
select A0000000031010: refused: PICC-Card Type Not Supported (0x40007)
WANT
untimed | diff "$out/scan.want" - || fail "scan printed otherwise"
[ "$(grep -cE '^[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3} ' "$out/last.out")" -eq "$(wc -l <"$out/scan.want")" ] ||
  fail "a scan line has no time"
grep -q "card visa leaves the field" "$out/piccsim.log" || fail "the removal of visa is not logged by name"

# MIFARE on the transit card, which stays in the field: sector 1 needs the
# key file's keys, every other sector the transport key.
printf '# transit card\n1 A A0A1A2A3A4A5\n1 B B0B1B2B3B4B5\n' >"$out/keys"
both=(--keys "$out/keys" --transport-key)
expect_status 0 picc mifare "${both[@]}" dump
[ "$(grep -c '^block ' "$out/last.out")" -eq 64 ] || fail "dump did not read 64 blocks"
grep -qx "block  4: E803000017FCFFFFE803000004FB04FB" "$out/last.out" || fail "dump lacks the value block"
# Reads of several sectors, and across a sector's end, go sector by sector.
expect_status 0 picc mifare "${both[@]}" read 0 16 read 2 4
[ "$(grep -c '^block ' "$out/last.out")" -eq 20 ] || fail "read 0 16 and read 2 4 gave other than 20 blocks"
[ "$(grep -c '^block  4: E8030000' "$out/last.out")" -eq 2 ] || fail "the reads did not reach sector 1"
# Several operations in one call, in order.
expect_status 0 picc mifare "${both[@]}" credit 4 500 value 4
grep -qx "block 4: value 1500 address 4" "$out/last.out" || fail "credit did not reach the block"
# Without the sector's keys, the transport key cannot open it; the
# operation that fails says so, and the ones after it do not run.
expect_status 1 picc mifare --transport-key read 0 value 4 read 8
grep -q "PICC-Authentication Failed" "$out/last.err" || fail "no status named for a refused key"
grep -q "value (operation 2 of 3) failed; the rest were not run" "$out/last.err" || fail "the failed operation is not named"
! grep -q "^block  8" "$out/last.out" || fail "an operation ran after a failure"

# A dump into a file (that others could read before), the card changed,
# and the file restored.
: >"$out/transit.mfd"
chmod 644 "$out/transit.mfd"
expect_status 0 picc mifare "${both[@]}" dump "$out/transit.mfd"
grep -qx "dumped 16 of 16 sectors to $out/transit.mfd" "$out/last.out" || fail "the dump to a file"
[ "$(stat -c %s:%a "$out/transit.mfd")" = 1024:600 ] || fail "the image is not 1024 bytes for its owner only"
bytes() { od -An -tx1 -j "$1" -N "$2" "$out/transit.mfd" | tr -d ' \n'; }
[ "$(bytes 112 6):$(bytes 122 6)" = a0a1a2a3a4a5:b0b1b2b3b4b5 ] || fail "the image's sector 1 trailer lacks its keys"
expect_status 0 picc mifare "${both[@]}" write 6 00112233445566778899AABBCCDDEEFF
expect_status 0 picc mifare "${both[@]}" restore "$out/transit.mfd" read 6
grep -qx "restored 16 of 16 sectors from $out/transit.mfd" "$out/last.out" || fail "the restore"
grep -qx "block  6: 5A454C205452414E5349542043415244" "$out/last.out" || fail "the restore did not bring block 6 back"
for key in A0A1A2A3A4A5 B0B1B2B3B4B5; do
  ! grep -rqi "$key" "$out"/last.* "$out/piccsim.log" || fail "a key was printed"
done

# The transit card speaks no ISO 14443-4: the first exchange fails, and
# the command stops there, saying which APDU or line it was.
expect_status 1 picc apdu 00A4040000 00B2010C00
grep -qx "zel-picc: apdu: APDU 1 of 2: stopped, the ones after it are not sent" "$out/last.err" ||
  fail "the failed APDU argument is not named"
expect_status 1 picc apdu < <(printf '# two commands\n00A4040000\n00B2010C00\n')
grep -qx "zel-picc: apdu: line 2: stopped, the lines after it are not sent" "$out/last.err" ||
  fail "the failed stdin line is not named"
[ "$(grep -c '^>' "$out/last.out")" -eq 1 ] || fail "an APDU was sent after a failed one"

# APDUs to the visa card: as arguments, then from standard input, where a
# bad line is named by its number and skipped.
ctl picc remove >/dev/null
grep -q "card transit leaves the field" "$out/piccsim.log" || fail "a bare remove is not logged by name"
! grep -q "card all" "$out/piccsim.log" || fail "a bare remove is logged as a card named all"
ctl picc present visa >/dev/null
expect_status 0 picc apdu 00A404000E325041592E5359532E444446303100 "00 B2 01 0C 00"
sed -n 1p "$out/last.out" | grep -qx "> 00A404000E325041592E5359532E444446303100" || fail "the first APDU is not echoed"
grep -q "^< 6F30840E.*(sw 9000: success)$" "$out/last.out" || fail "the first APDU's answer"
[ "$(sed -n 3,4p "$out/last.out")" = "$(printf '> 00B2010C00\n< (sw 6D00: instruction not supported)')" ] ||
  fail "the second APDU's echo and status word"
printf '# select the application\n00A4040007A000000003101000\n\n0G\n00B2010C00\n' >"$out/apdus"
expect_status 2 picc apdu <"$out/apdus"
[ "$(grep -c '^< ' "$out/last.out")" -eq 2 ] || fail "stdin: the lines around a bad one are not all sent"
grep -qx "zel-picc: apdu: line 4 is not an APDU in hex of 1 to 512 bytes: skipped" "$out/last.err" ||
  fail "stdin: the bad line is not named"

# Usage errors come before any wait; a missing card is a failed operation.
expect_status 2 picc apdu 0G
expect_status 2 picc mifare frobnicate
expect_status 2 picc mifare read 4
expect_status 2 picc mifare --transport-key read 60 5
expect_status 2 picc mifare --transport-key restore "$out/keys"
expect_status 2 picc
ctl picc remove all >/dev/null
expect_status 1 picc apdu --wait 1 00A4040000
grep -qx "zel-picc: no card in the field: PICC-Polling Timed Out (0x40004)" "$out/last.err" ||
  fail "a missing card is not named"
stop_simulators

# Status words explained, from a card that answers each command with one.
cat >"$out/sw.json" <<'JSON'
{"cards": [{"name": "sw", "type": "typeA", "uid": "01020304", "apdu": {"default": "9123", "rules": [
  {"command": "00000001", "response": "6A82"}, {"command": "00000002", "response": "63C2"},
  {"command": "00000003", "response": "6110"}, {"command": "00000004", "response": "6C00"},
  {"command": "00000005", "response": "6283"}]}}]}
JSON
start_picc --cards "$out/sw.json"
ctl picc present sw >/dev/null
expect_status 0 picc apdu 00000001 00000002 00000003 00000004 00000005 00000006
cat >"$out/sw.want" <<'WANT'
< (sw 6A82: file or application not found)
< (sw 63C2: verification failed, 2 tries left)
< (sw 6110: success, more data, 16 bytes left)
< (sw 6C00: wrong Le field, 256 expected)
< (sw 6283: warning: selected file deactivated)
< (sw 9123)
WANT
grep '^<' "$out/last.out" | diff "$out/sw.want" - || fail "status words explained otherwise"
stop_simulators

expect_status 1 picc info
grep -q "PICC-Service Unavailable" "$out/last.err" || fail "a missing daemon is not named"
rm -rf "$out"
echo "picc_tool_test: passed"
