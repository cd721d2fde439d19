#!/usr/bin/env bash
# samples_test.sh BUILD SOURCE - the sample applications against the
# simulators: the README's run command with its scripted card tap and
# signature, then the C++ top-up against a scripted MIFARE card, then the
# sale's other endings (a decline that waits for the card to leave, a
# time-out that says so, a signature kept nowhere unless asked for).
set -euo pipefail

source "$(dirname "$0")/isolate.sh"
build=$1
src=$2
out=$(mktemp -d "${TMPDIR:-/tmp}/zel-samples-XXXXXX")
fail() { echo "samples_test: $*" >&2; exit 1; }

# The sale, exactly as a newcomer runs it (without the build).
"$src/scripts/run-sale.sh" --no-build --build-dir "$build" --out "$out/sale" | tee "$out/sale.out"
grep -q "^SALE APPROVED 12.50 EUR card \*\*\*\*\*\*\*\*\*\*E5F6 VISA CREDIT" "$out/sale.out" ||
  fail "no approved sale with a masked identifier"
! grep -q "04A1B2C3D4E5F6" "$out/sale.out" || fail "the sale printed the card's whole identifier"
grep -q "screen picture: $out/sale/sale-screen.png" "$out/sale.out" || fail "no screen picture named"
for png in "$out/sale/sale-screen.png" "$out/sale/sale-signature.png"; do
  [ "$(head -c 4 "$png" | tail -c 3)" = PNG ] || fail "$png is not a PNG"
done

# The top-up: a MIFARE purse of 1000 gets 500.
cat >"$out/topup.script" <<'SCRIPT'
wait poll 30s
present transit
SCRIPT
"$build/sim/zel-uisim" --force --control "$out/ui.sock" 2>"$out/uisim.log" &
ui=$!
"$build/sim/zel-piccsim" --force --cards "$src/examples/cards/desk-cards.json" \
  --script "$out/topup.script" 2>"$out/piccsim.log" &
picc=$!
trap 'kill $ui $picc 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  "$build/sim/zel-simctl" "$out/ui.sock" help >/dev/null 2>&1 && break
  sleep 0.1
done
sleep 0.3
"$build/examples/zel-topup" --amount 500 | tee "$out/topup.out" || fail "the top-up failed: $(cat "$out/piccsim.log")"
grep -q "^TOPUP OK 1000 -> 1500$" "$out/topup.out" || fail "unexpected balance"
kill -TERM $ui $picc
wait $ui $picc || fail "a simulator did not stop cleanly"
trap - EXIT

# The sale's other endings, each run from an empty directory of its own,
# against simulators that stay up: CARD-SCRIPT|SALE-OPTIONS|STATUS|LINE.
"$build/sim/zel-uisim" --force --control "$out/ui.sock" 2>"$out/uisim.log" &
ui=$!
"$build/sim/zel-piccsim" --force --cards "$src/examples/cards/desk-cards.json" \
  --control "$out/picc.sock" 2>"$out/piccsim.log" &
picc=$!
trap 'kill $ui $picc 2>/dev/null || true' EXIT
for sock in ui picc; do
  for _ in $(seq 100); do
    "$build/sim/zel-simctl" "$out/$sock.sock" help >/dev/null 2>&1 && break
    sleep 0.1
  done
done
ctl() { "$build/sim/zel-simctl" "$out/$1.sock" "${@:2}" >>"$out/ctl.log" 2>&1; }
n=0
while IFS='|' read -r card options status line; do
  n=$((n + 1))
  mkdir "$out/run$n"
  # The cardholder: presents CARD once the sale polls and takes it away
  # only when the sale watches for its removal, and signs an approved sale.
  (if [ -n "$card" ]; then
     ctl picc wait poll 20s && ctl picc present "$card" && ctl picc wait removal 20s &&
       ctl picc remove "$card"
   fi
   if [ "$status" = 0 ]; then ctl ui wait signature 20s && ctl ui sign; fi) &
  holder=$!
  rc=0
  (cd "$out/run$n" && exec "$build/examples/zel-sale" $options) >"$out/run$n.out" 2>"$out/run$n.err" || rc=$?
  holder_rc=0
  wait $holder || holder_rc=$?
  [ "$rc" = "$status" ] || fail "run $n: exit $rc, not $status: $(cat "$out/run$n.out" "$out/run$n.err")"
  grep -qF "$line" "$out/run$n.out" || fail "run $n: no line '$line' in: $(cat "$out/run$n.out")"
  [ "$holder_rc" = 0 ] || fail "run $n: the sale never watched for the card's removal or asked to sign: $(cat "$out/ctl.log")"
  [ -z "$(ls -A "$out/run$n")" ] || fail "run $n: the sale wrote into its directory: $(ls -A "$out/run$n")"
done <<'RUNS'
visa||0|SALE APPROVED 12.50 EUR card **********E5F6 VISA CREDIT signature not kept (
declined||1|SALE DECLINED 12.50 EUR: card **********BBAA has no payment application
|--poll-timeout 1|1|SALE TIMED OUT 12.50 EUR: no card within 1 s
RUNS
kill -TERM $ui $picc
wait $ui $picc || fail "a simulator did not stop cleanly"
trap - EXIT
rm -rf "$out"
echo "samples_test: sale and top-up passed"
