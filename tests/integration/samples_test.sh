#!/usr/bin/env bash
# samples_test.sh BUILD SOURCE - the sample applications against the
# simulators: the README's run command with its scripted card tap and
# signature, then the C++ top-up against a scripted MIFARE card.
set -euo pipefail

source "$(dirname "$0")/isolate.sh"
build=$1
src=$2
out=$(mktemp -d "${TMPDIR:-/tmp}/zel-samples-XXXXXX")
fail() { echo "samples_test: $*" >&2; exit 1; }

# The sale, exactly as a newcomer runs it (without the build).
"$src/scripts/run-sale.sh" --no-build --build-dir "$build" --out "$out/sale" | tee "$out/sale.out"
grep -q "^SALE APPROVED 12.50 EUR card 04A1B2C3D4E5F6 VISA CREDIT" "$out/sale.out" || fail "no approved sale"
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
rm -rf "$out"
echo "samples_test: sale and top-up passed"
