#!/usr/bin/env bash
# picc_tool_test.sh TOOLS SIM CARDS [EMULATOR...] - zel-picc against the
# simulated PICC daemon: info, a scan that sees a card come and go with
# its SELECT answer, APDUs from arguments and from stdin, a MIFARE dump
# and value operations with a key file whose keys never show, and the
# exit codes of a usage error and of a failed operation.
set -euo pipefail
source "$(dirname "$0")/simulators.sh"
tools=$1 sim=$2 cards=$3
shift 3
emulator=("$@")
out=$(mktemp -d "${TMPDIR:-/tmp}/zel-picc-tool-XXXXXX")
picc() { "${emulator[@]}" "$tools/zel-picc" "$@"; }

start_picc --cards "$cards"

expect_status 0 picc info --variable 1 --registers 0x11
grep -qx "driver version: zel-piccsim RFID driver 1.0" "$out/last.out" || fail "no driver version"
grep -qx "parameter file path: /etc/zel/desk-reader.par" "$out/last.out" || fail "no parameter file"
grep -qx "variable 1: 3 (0x3)" "$out/last.out" || fail "no variable"
grep -qx "register 0x11: 0x84" "$out/last.out" || fail "no register"

# A card comes and goes, then a second one comes.
(ctl picc wait poll 20s && ctl picc present visa && sleep 0.3 && ctl picc remove visa &&
  ctl picc wait poll 20s && ctl picc present transit) >/dev/null &
expect_status 0 picc scan --aid A0000000031010 --count 2 --poll 2
cat >"$out/scan.want" <<'WANT'
arrived: type 1 id 04A1B2C3D4E5F6
select A0000000031010: 6F1B8407A0000000031010A510500B5649534120435245444954870101 (sw 9000)
left: id 04A1B2C3D4E5F6
arrived: type 3 id 1A2B3C4D
select A0000000031010: refused: PICC-Card Type Not Supported (0x40007)
WANT
diff "$out/scan.want" "$out/last.out" || fail "scan printed otherwise"

# MIFARE on the transit card, which stays in the field: sector 1 needs its
# own keys, every other sector the transport key.
printf '# transit card\nFFFFFFFFFFFF\n1 A A0A1A2A3A4A5\n1 B B0B1B2B3B4B5\n' >"$out/keys"
expect_status 0 picc mifare --keys "$out/keys" dump
[ "$(grep -c '^block ' "$out/last.out")" -eq 64 ] || fail "dump did not read 64 blocks"
grep -qx "block  4: E803000017FCFFFFE803000004FB04FB" "$out/last.out" || fail "dump lacks the value block"
expect_status 0 picc mifare --keys "$out/keys" credit 4 500
expect_status 0 picc mifare --keys "$out/keys" value 4
grep -qx "block 4: value 1500 address 4" "$out/last.out" || fail "credit did not reach the block"
# Without the sector's keys, the transport key cannot open it.
expect_status 1 picc mifare --transport-key read 4
grep -q "PICC-Authentication Failed" "$out/last.err" || fail "no status named for a refused key"
for key in A0A1A2A3A4A5 B0B1B2B3B4B5; do
  ! grep -rqi "$key" "$out"/last.* "$out/piccsim.log" || fail "a key was printed"
done

# APDUs to the visa card: as arguments, then from standard input.
ctl picc remove all >/dev/null
ctl picc present visa >/dev/null
expect_status 0 picc apdu 00A404000E325041592E5359532E444446303100 "00 B2 01 0C 00"
[ "$(sed -n 2p "$out/last.out")" = "(sw 6D00)" ] || fail "the second APDU's status word"
grep -q "^6F30840E.*(sw 9000)$" "$out/last.out" || fail "the first APDU's answer"
printf '# select the application\n00A4040007A000000003101000\n\n' >"$out/apdus"
expect_status 0 picc apdu <"$out/apdus"
[ "$(wc -l <"$out/last.out")" -eq 1 ] || fail "stdin: one answer expected"

# Usage errors come before any wait; a missing card is a failed operation.
expect_status 2 picc apdu 0G
expect_status 2 picc mifare frobnicate
expect_status 2 picc mifare read 4
expect_status 2 picc
ctl picc remove all >/dev/null
expect_status 1 picc apdu --wait 1 00A4040000
grep -qx "zel-picc: no card in the field: PICC-Polling Timed Out (0x40004)" "$out/last.err" ||
  fail "a missing card is not named"
stop_simulators
expect_status 1 picc info
grep -q "PICC-Service Unavailable" "$out/last.err" || fail "a missing daemon is not named"
rm -rf "$out"
echo "picc_tool_test: passed"
