#!/usr/bin/env bash
# scripts/run-sale.sh [--build-dir DIR] [--no-build] [--installed BINDIR]
#                     [--sale PROGRAM] [--out DIR]
#
# One sale on a simulated terminal, from a fresh checkout: builds the
# simulators and the sample sale, starts the simulated UI and PICC daemons,
# runs the sale while a scripted card tap and a scripted signature play
# the cardholder, stops the simulators, and prints the outcome and where
# the picture of the screen is.
#
#   --build-dir DIR  where to build (default build/run-sale)
#   --no-build       use what DIR holds already
#   --installed BINDIR  use the installed simulators and sale in BINDIR
#                    (such as /usr/bin) and the card file installed beside
#                    them (BINDIR/../share/zel/cards); nothing is built
#   --sale PROGRAM   run this sale program instead (one built elsewhere)
#   --out DIR        where the picture, the signature and the logs go
#                    (default DIR/out, or a new directory in /tmp with
#                    --installed)
#
# Exit status: that of the sale (0 approved, 1 declined, 2 failed), or 3
# when the simulators cannot be built or started.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/run-sale
out=
do_build=1
installed=
sale=
while [ $# -gt 0 ]; do
  case $1 in
    --build-dir) build=$(realpath -m "$2"); shift 2 ;;
    --no-build) do_build=0; shift ;;
    --installed) installed=$(realpath -m "$2"); do_build=0; shift 2 ;;
    --sale) sale=$(realpath -m "$2"); shift 2 ;;
    --out) out=$(realpath -m "$2"); shift 2 ;;
    -h|--help) sed -n '2,22p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run-sale: unknown argument $1 (try --help)" >&2; exit 3 ;;
  esac
done
if [ -n "$installed" ] && [ -z "$out" ]; then
  out=$(mktemp -d "${TMPDIR:-/tmp}/zel-run-sale-XXXXXX")
fi
out=${out:-$build/out}

say() { echo "run-sale: $*"; }
source "$root/scripts/run-common.sh"

# What a fresh Debian machine lacks for the build: installed when we may.
ensure_tools() {
  local missing=()
  command -v cmake >/dev/null || missing+=(cmake)
  command -v c++ >/dev/null || missing+=(g++)
  command -v pkg-config >/dev/null || missing+=(pkg-config)
  if command -v pkg-config >/dev/null; then
    pkg-config --exists cairo || missing+=(libcairo2-dev)
    pkg-config --exists json-c || missing+=(libjson-c-dev)
  else
    missing+=(libcairo2-dev libjson-c-dev)
  fi
  [ -d /usr/share/fonts/truetype/dejavu ] || missing+=(fonts-dejavu-core)
  install_missing run-sale "${missing[@]}"
}

if [ $do_build -eq 1 ]; then
  ensure_tools
  build_targets run-sale "$root" "$build" zel-uisim zel-piccsim zel-simctl zel-sale
fi
uisim=$build/sim/zel-uisim
piccsim=$build/sim/zel-piccsim
simctl=$build/sim/zel-simctl
cards=$root/examples/cards/desk-cards.json
[ -n "$sale" ] || sale=$build/examples/zel-sale
if [ -n "$installed" ]; then
  uisim=$installed/zel-uisim
  piccsim=$installed/zel-piccsim
  simctl=$installed/zel-simctl
  cards=$installed/../share/zel/cards/desk-cards.json
  [ "$sale" != "$build/examples/zel-sale" ] || sale=$installed/zel-sale
fi
for f in "$uisim" "$piccsim" "$simctl" "$sale" "$cards"; do
  [ -e "$f" ] || { echo "run-sale: $f is missing: build first (drop --no-build)" >&2; exit 3; }
done

mkdir -p "$out"
rm -f "$out"/sale-screen.png "$out"/sale-signature.png "$out"/*.sock

# The cardholder: taps the card once the sale polls and takes it away when
# asked; signs once the sale asks for a signature.
cat >"$out/card.script" <<'SCRIPT'
wait poll 60s
sleep 500ms
present visa
wait removal 30s
sleep 300ms
remove visa
SCRIPT
cat >"$out/signature.script" <<'SCRIPT'
wait signature 60s
sleep 500ms
sign
SCRIPT

source "$root/scripts/simulator-pids.sh"
trap stop_simulators EXIT

"$uisim" --control "$out/ui.sock" --script "$out/signature.script" \
  --screenshot "$out/sale-screen.png" 2>"$out/uisim.log" &
simulator_pids+=($!)
"$piccsim" --cards "$cards" --control "$out/picc.sock" \
  --script "$out/card.script" 2>"$out/piccsim.log" &
simulator_pids+=($!)

# Both answer on their control sockets once their queues are up.
for sock in ui picc; do
  for _ in $(seq 50); do
    "$simctl" "$out/$sock.sock" help >/dev/null 2>&1 && continue 2
    sleep 0.1
  done
  say "the simulated ${sock^^} daemon did not start:"
  cat "$out/${sock/ui/uisim}.log" "$out/piccsim.log" 2>/dev/null | grep -i error >&2 || true
  exit 3
done

say "simulators running; the sale starts"
set +e
"$sale" --amount 12.50 --currency EUR --signature "$out/sale-signature.png" | tee "$out/sale.txt"
rc=${PIPESTATUS[0]}
set -e
"$simctl" "$out/ui.sock" shot "$out/sale-screen.png" >/dev/null || true
stop_simulators

echo
case $rc in
  0) say "outcome: sale approved" ;;
  1) say "outcome: sale declined" ;;
  *) say "outcome: sale failed (exit $rc); see the logs" ;;
esac
say "screen picture: $out/sale-screen.png"
[ -f "$out/sale-signature.png" ] && say "signature: $out/sale-signature.png"
say "simulator logs: $out/uisim.log, $out/piccsim.log"
exit $rc
