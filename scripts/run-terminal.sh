#!/usr/bin/env bash
# scripts/run-terminal.sh [--build-dir DIR] [--no-build] [--no-open] [--sale] [ZEL-TERMINAL OPTIONS...]
#
# The simulated terminal in a web browser, from a fresh checkout: builds
# zel-terminal and the samples, starts it with the desk card file (and
# --listen 127.0.0.1:8480 unless told otherwise), and opens its page in
# the desktop's browser when there is one. Run an application against it
# from another shell, e.g. build/run-terminal/examples/zel-sale. Ctrl-C
# stops it (its queues are removed).
#
#   --build-dir DIR  where to build (default build/run-terminal)
#   --no-build       use what DIR holds already
#   --no-open        only print the page's address
#   --sale           also run the sample sale (12.50 EUR) against it once the
#                    page is ready, to work through on the page
# Other options go to zel-terminal (see zel-terminal --help).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/run-terminal
do_build=1
open=1
sale=0
args=()
while [ $# -gt 0 ]; do
  case $1 in
    --build-dir) build=$(realpath -m "$2"); shift 2 ;;
    --no-build) do_build=0; shift ;;
    --no-open) open=0; shift ;;
    --sale) sale=1; shift ;;
    -h|--help) sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) args+=("$1"); shift ;;
  esac
done

say() { echo "run-terminal: $*"; }
source "$root/scripts/run-common.sh"

# What a fresh Debian machine lacks for the build: installed when we may.
ensure_packages() {
  local missing=() pkg
  for pkg in cmake g++ pkg-config libcairo2-dev libjson-c-dev libboost-dev fonts-dejavu-core; do
    [ "$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null)" = "install ok installed" ] || missing+=("$pkg")
  done
  install_missing run-terminal "${missing[@]}"
}

if [ $do_build -eq 1 ]; then
  ensure_packages
  build_targets run-terminal "$root" "$build" zel-terminal zel-sale zel-topup zel-simctl
fi
terminal=$build/sim/zel-terminal
[ -x "$terminal" ] || { echo "run-terminal: $terminal is missing: build first (drop --no-build)" >&2; exit 3; }

listen=(--listen 127.0.0.1:8480)
for a in "${args[@]}"; do
  case $a in -l|--listen|--listen=*) listen=() ;; esac
done

say "an application to try: $build/examples/zel-sale --amount 12.50"
# The tree's zel.record makes the page's recorded sessions into tests.
export PYTHONPATH=$root/python${PYTHONPATH:+:$PYTHONPATH}
coproc term { exec "$terminal" --cards "$root/examples/cards/desk-cards.json" "${listen[@]}" "${args[@]}"; }
pid=$term_PID
# zel-terminal stops on SIGINT or SIGTERM and removes its queues.
trap 'kill -TERM $pid 2>/dev/null || true; wait $pid 2>/dev/null; exit 0' INT TERM
read -r line <&"${term[0]}" || { wait $pid; exit $?; }
echo "$line"
url=${line##* }
if [ $open -eq 1 ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; } && command -v xdg-open >/dev/null; then
  xdg-open "$url" >/dev/null 2>&1 || say "open $url in a browser"
fi
if [ $sale -eq 1 ]; then
  mkdir -p "$build/out"
  say "the sale waits for a card: tap visa in the tray, then sign on the screen"
  ( "$build/examples/zel-sale" --amount 12.50 --currency EUR --poll-timeout 300 \
      --signature "$build/out/terminal-signature.png" && say "signature: $build/out/terminal-signature.png" ) &
fi
wait $pid
