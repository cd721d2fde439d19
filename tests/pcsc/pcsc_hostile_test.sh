#!/usr/bin/env bash
# pcsc_hostile_test.sh SIM TOOLS - zel-piccd-pcsc against a card in vpcd's
# reader that misbehaves on demand (hostile_card.py), with a real pcscd:
#  - answers that break their fields are refused with a status, never
#    passed on as Success: an identifier of 0, 17 or 200 bytes, an APDU
#    answer without a status word, a connection dropped mid-APDU, MIFARE
#    blocks of 0, 4, 18 or 250 bytes (16 bytes a block read 4 blocks as 64);
#  - a card that never answers, or answers with an empty frame (to an
#    APDU or to FF CA), costs its command one bounded wait and a status;
#    the commands that need no card are answered at once meanwhile, and
#    until the card answers or leaves, those that need it get their status
#    at once.
# Root only, as pcsc_test.sh; exits 77 (skipped) elsewhere.
set -euo pipefail
[ -n "${ZEL_PCSC_TRACE:-}" ] && set -x
sim=$1 tools=$2
pcsc_card=none
source "$(dirname "$0")/pcsc_env.sh"
hostile_card="$(cd "$(dirname "$0")" && pwd)/hostile_card.py"
mifare_atr=3B8F8001804F0CA000000306030001000000006A

"$sim/zel-piccd-pcsc" --force --reader "Virtual PCD" -v 2>"$out/piccd.log" &
pids+=($!)
until_ok 5 grep -q "serving reader 'Virtual PCD 00 00'" "$out/piccd.log" || fail "zel-piccd-pcsc found no reader"

# logged TEXT: how many lines of the daemon's log hold TEXT; more TEXT N:
# more than N do.
logged() { grep -c "$1" "$out/piccd.log" || true; }
more() { [ "$(logged "$1")" -gt "$2" ]; }
# card ARGS...: the hostile card with ARGS is on the reader; no_card: it left.
card_pid=
card() {
  local seen
  seen=$(logged "a card is on")
  python3 "$hostile_card" "$@" 2>>"$out/card.log" &
  card_pid=$!
  pids+=("$card_pid")
  until_ok 5 more "a card is on" "$seen" || fail "the card $* did not come"
}
no_card() {
  local seen
  seen=$(logged "the card leaves")
  kill -TERM "$card_pid" 2>/dev/null || true
  wait "$card_pid" 2>/dev/null || true
  until_ok 5 more "the card leaves" "$seen" || fail "the card did not leave"
}
# bytes N: N bytes of hexadecimal card data.
bytes() { head -c "$(($1 * 2))" /dev/zero | tr '\0' A; }
# refused LOG-LINE ZEL-PICC-ARGS...: the command fails, and the daemon
# logged why.
refused() {
  local line=$1 rc=0
  shift
  "$tools/zel-picc" "$@" >"$out/result" 2>&1 || rc=$?
  [ "$rc" -eq 1 ] || fail "zel-picc $* on a card that breaks its answer: exit $rc: $(cat "$out/result")"
  grep -q "$line" "$out/piccd.log" || fail "zel-piccd-pcsc did not say '$line'"
}

# ---- identifiers the poll result cannot hold, or none --------------------
for uid in "$(bytes 17)" "$(bytes 200)" ""; do
  card "FFCA=${uid}9000"
  refused "gives an identifier of $((${#uid} / 2)) bytes" apdu --wait 2 00A40400023F00
  no_card
done

# ---- APDU answers without a status word ----------------------------------
card "00A4=90"
refused "answered 1 byte(s), without a status word" apdu --wait 5 00A40400023F00
no_card
card "00A4=drop"
refused "Virtual PCD" apdu --wait 5 00A40400023F00
grep -q "Success" "$out/result" && fail "a dropped connection gave Success: $(cat "$out/result")"
no_card

# ---- MIFARE blocks of another size than 16 bytes -------------------------
for n in 0 4 18 250; do
  card --atr "$mifare_atr" "FFB0=$(bytes "$n")9000"
  refused "block 4 read with $n bytes" mifare --transport-key read 4 4
  no_card
done
card --atr "$mifare_atr" "FFB0=$(bytes 16)9000"
"$tools/zel-picc" mifare --transport-key read 4 4 >"$out/read" 2>&1 || fail "four good blocks: $(cat "$out/read")"
[ "$(grep -o "$(bytes 16)" "$out/read" | wc -l)" -ge 4 ] || fail "four blocks did not give 64 bytes: $(cat "$out/read")"
no_card

# ---- a card that never answers, or answers with an empty frame -----------
# took MS COMMAND...: COMMAND (whatever its exit status) ended within MS ms.
took() {
  local ms=$1 start
  shift
  start=$(date +%s%N)
  "$@" >"$out/result" 2>&1 || true
  [ $((($(date +%s%N) - start) / 1000000)) -le "$ms" ]
}
bound=5000 # the card line's kCardAnswerMs
for rule in "00A4=" "00A4=never" "FFCA=never"; do
  card "$rule"
  start=$(date +%s%N)
  "$tools/zel-picc" apdu --wait 2 00A40400023F00 >"$out/first" 2>&1 &
  first=$!
  # While the card keeps that command waiting, what needs no card is
  # answered at once.
  sleep 1
  took 1000 "$tools/zel-picc" info || fail "$rule: zel-picc info waited for the silent card"
  wait "$first" || true
  [ $((($(date +%s%N) - start) / 1000000)) -le $((bound + 2000)) ] ||
    fail "$rule: the silent card cost more than one bounded wait"
  grep -q "Access Timeout" "$out/first" || fail "$rule: no time-out status: $(cat "$out/first")"
  grep -q "the card did not answer" "$out/piccd.log" || fail "$rule: the daemon did not say the card was silent"
  # Until it answers or leaves, what needs no card is answered at once,
  # and what needs it gets its status at once.
  took 1000 "$tools/zel-picc" info || fail "$rule: zel-picc info waited for the silent card later"
  took 1000 "$tools/zel-picc" apdu --wait 2 00A40400023F00 || fail "$rule: a second command waited for the silent card"
  grep -q "Access Timeout" "$out/result" || fail "$rule: no time-out status the second time: $(cat "$out/result")"
  no_card
done

echo "pcsc_hostile_test: passed"
