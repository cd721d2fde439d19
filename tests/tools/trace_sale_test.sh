#!/usr/bin/env bash
# trace_sale_test.sh TOOLS SIM EXAMPLES CARDS [EMULATOR...] - the sample
# sale run under zel-trace against the simulators (with EMULATOR, both the
# tool and the sale run in it: the tool starts the emulator, which hands
# the preload and the trace descriptor on to the sale):
#  - the trace holds the sale's exchanges by name, in the sale's order,
#    each answered with Success and a round trip, its card events and its
#    signature stream, and a summary that counts them;
#  - the JSON trace is valid JSON, line by line, with the same exchanges;
#  - neither holds the card's identifier or any APDU body of the card
#    file, while --show-apdu does show the APDU bytes and marks every line.
set -euo pipefail
source "$(dirname "$0")/simulators.sh"
tools=$1 sim=$2 examples=$3 cards=$4
shift 4
emulator=("$@")
out=$(mktemp -d "${TMPDIR:-/tmp}/zel-trace-sale-XXXXXX")

cat >"$out/card.script" <<'SCRIPT'
wait poll 60s
sleep 100ms
present visa
wait removal 30s
sleep 100ms
remove visa
SCRIPT
printf 'wait signature 60s\nsleep 100ms\nsign\n' >"$out/signature.script"

# sale NAME TRACE-OPTIONS...: one traced sale with fresh simulators.
sale() {
  local name=$1
  shift
  start_ui --script "$out/signature.script"
  start_picc --cards "$cards" --script "$out/card.script"
  "${emulator[@]}" "$tools/zel-trace" -o "$out/$name" "$@" -- \
    "${emulator[@]}" "$examples/zel-sale" --amount 12.50 --currency EUR --signature "$out/$name.png" >"$out/$name.sale" ||
    fail "$name: the traced sale failed: $(cat "$out/$name.sale" "$out/uisim.log" "$out/piccsim.log")"
  grep -q "^SALE APPROVED 12.50 EUR" "$out/$name.sale" || fail "$name: the sale was not approved"
  stop_simulators
}

sale trace.txt
sale trace.json --json
sale trace.apdu --show-apdu --no-summary

# The commands the sale makes (examples/sale.c), in order.
cat >"$out/commands.want" <<'WANT'
UID_CMD_TYPE_GET_DISPLAY_INFO
UID_CMD_TYPE_DISPLAY_CLEAR
UID_CMD_TYPE_DISPLAY_MESSAGE_PROMPT
UID_CMD_TYPE_DISPLAY_AMT_PROMPT
UID_CMD_TYPE_DISPLAY_MESSAGE_PROMPT
PICCD_CMD_START_POLLING
PICCD_CMD_GET_POLL_RESULT
PICCD_CMD_APDU_EXCHANGE
PICCD_CMD_APDU_EXCHANGE
UID_CMD_TYPE_CHANGE_MESSAGE_PROMPT
UID_CMD_TYPE_BUZZ
PICCD_CMD_REMOVE_CARD
UID_CMD_TYPE_CHANGE_MESSAGE_PROMPT
UID_CMD_TYPE_SIGNATURE_CAPTURE
UID_CMD_TYPE_CHANGE_MESSAGE_PROMPT
WANT

text=$out/trace.txt
# An exchange line: time pid library queue COMMAND fields -> ANSWER STATUS fields RTT ms.
grep -E '^[0-9:.]+ [0-9]+ (ui|picc) /(uiQ|PICCQ)[0-9a-f]+ [A-Z_]+_CMD_' "$text" >"$out/exchanges"
awk '{print $5}' "$out/exchanges" >"$out/commands.text"
diff "$out/commands.want" "$out/commands.text" || fail "text: not the sale's commands"
while read -r line; do
  command=$(awk '{print $5}' <<<"$line")
  answer=${command/_CMD_/_RSP_}
  grep -qE " -> $answer Success( .*)? [0-9]+\.[0-9]{3} ms$" <<<"$line" || fail "text: no answer in: $line"
done <"$out/exchanges"
grep -q 'UID_CMD_TYPE_DISPLAY_AMT_PROMPT .*text="12.50"' "$text" || fail "text: the amount is not shown"
grep -q 'PICCD_CMD_START_POLLING timeout=30 ' "$text" || fail "text: the poll's time-out is not shown"
grep -q 'apduLength=20 -> PICCD_RSP_APDU_EXCHANGE Success apduLength=52 sw=0x9000 ' "$text" ||
  fail "text: the APDU lengths and status word are not shown"
grep -q 'PICCD_RSP_GET_POLL_RESULT Success pollStatus=0 cardType=1 cardIdLength=7 ' "$text" ||
  fail "text: the poll result is not shown"
for event in EVENT_PICC_POLL_COMPLETE EVENT_PICC_CARD_REMOVED; do
  grep -q " picc events event $event (0x1000[01])$" "$text" || fail "text: no $event"
done
size=$(stat -c %s "$out/trace.txt.png")
grep -qE " stream $size bytes in [0-9]+ message\(s\) of $size " "$text" || fail "text: no stream of $size bytes"
grep -qE '^ui +UID_CMD_TYPE_CHANGE_MESSAGE_PROMPT +3 +0 +[0-9.]+ +[0-9.]+$' "$text" ||
  fail "text: the summary does not count the three text changes"
grep -qE '^picc +PICCD_CMD_APDU_EXCHANGE +2 +0 ' "$text" || fail "text: the summary does not count the APDUs"

python3 - "$out/trace.json" "$out/commands.want" <<'PY' || fail "json: not the sale's exchanges"
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1])]
want = open(sys.argv[2]).read().split()
exchanges = [l for l in lines if l["type"] == "exchange"]
assert [e["command"] for e in exchanges] == want, [e["command"] for e in exchanges]
assert all(e["ok"] and e["statusName"] == "Success" and e["roundTripMs"] >= 0 for e in exchanges)
assert sum(1 for l in lines if l["type"] == "event") == 2
summary = {l["command"]: l for l in lines if l["type"] == "summary"}
assert summary["UID_CMD_TYPE_CHANGE_MESSAGE_PROMPT"]["count"] == 3
assert all(s["failures"] == 0 and s["medianMs"] <= s["p99Ms"] for s in summary.values())
PY

# Card data: the identifier and every APDU of the card file, in any case.
python3 - "$cards" >"$out/card-data" <<'PY'
import json, sys
for card in json.load(open(sys.argv[1]))["cards"]:
    if card["name"] != "visa":
        continue
    print(card["uid"])
    for rule in card["apdu"]["rules"]:
        for key in ("command", "response"):
            body = rule[key].rstrip("*")
            if len(body) > 8:
                print(body[:-4] if key == "response" else body)
PY
[ "$(wc -l <"$out/card-data")" -ge 5 ] || fail "the card file gave too little card data to look for"
for trace in trace.txt trace.json; do
  if grep -qiFf "$out/card-data" "$out/$trace"; then
    grep -oiFf "$out/card-data" "$out/$trace" | sort -u >&2
    fail "$trace: card data in the trace"
  fi
done
# --show-apdu does show the bytes, and every line says so.
grep -qF 00A404000E325041592E5359532E444446303100 "$out/trace.apdu" || fail "show-apdu: no APDU bytes"
! grep -v '^SHOW-APDU(test cards only) ' "$out/trace.apdu" || fail "show-apdu: a line that does not say so"
! grep -qiF 04A1B2C3D4E5F6 "$out/trace.apdu" || fail "show-apdu: the card identifier is shown"
rm -rf "$out"
echo "trace_sale_test: passed"
