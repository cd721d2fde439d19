#!/usr/bin/env bash
# pcsc_bench.sh BUILD [ZEL_BENCH-ARGUMENTS...] - the PC/SC row of the
# benchmarks: an APDU through the library and zel-piccd-pcsc against the
# same APDU straight through SCardTransmit, on vpcd's reader with the
# simulator's card in it (pcsc_env.sh), in one run of BUILD/bench/zel_bench.
# --short runs it once, briefly, to show that it still works.
set -euo pipefail
build=$(realpath "$1")
sim=$build/sim
cards=$(realpath "$(dirname "$0")/../../examples/cards/desk-cards.json")
source "$(dirname "$0")/pcsc_env.sh"
shift

[ -x "$build/bench/zel_bench" ] || fail "no $build/bench/zel_bench"
card present visa
"$sim/zel-piccd-pcsc" --force --quiet --reader "Virtual PCD" 2>"$out/piccd.log" &
pids+=($!)
until_ok 5 "$build/tools/zel-picc" apdu 00A40400023F00 || fail "zel-piccd-pcsc does not serve the card"
"$build/bench/zel_bench" --pcsc "Virtual PCD" "$@"
