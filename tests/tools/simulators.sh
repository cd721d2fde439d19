# simulators.sh - sourced by the tools' script tests, before they read
# their arguments: moves the test into an IPC namespace of its own (which
# runs the script again there), starts the simulated daemons and stops
# them when the test ends.
#
# Needs $sim (the directory of zel-uisim, zel-piccsim, zel-simctl) and $out
# (a scratch directory). start_ui [OPTIONS] and start_picc [OPTIONS] start
# one simulator with a control socket ($out/ui.sock, $out/picc.sock) and
# return once it answers there; ctl ui|picc COMMAND... sends it a line.
source "$(dirname "${BASH_SOURCE[0]}")/../integration/isolate.sh"

source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/simulator-pids.sh"
trap stop_simulators EXIT

ctl() {
  local which=$1
  shift
  "$sim/zel-simctl" "$out/$which.sock" "$@"
}

wait_for() {
  for _ in $(seq 100); do
    ctl "$1" help >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  echo "the $1 simulator did not start:" >&2
  cat "$out/$1sim.log" >&2
  return 1
}

start_ui() {
  "$sim/zel-uisim" --force --control "$out/ui.sock" "$@" 2>"$out/uisim.log" &
  simulator_pids+=($!)
  wait_for ui
}

start_picc() {
  "$sim/zel-piccsim" --force --control "$out/picc.sock" "$@" 2>"$out/piccsim.log" &
  simulator_pids+=($!)
  wait_for picc
}

fail() {
  echo "$(basename "$0"): $*" >&2
  exit 1
}

# expect_status WANT COMMAND...: runs COMMAND, keeps its output in
# $out/last.out and $out/last.err, and fails unless it exits with WANT.
expect_status() {
  local want=$1 rc=0
  shift
  "$@" >"$out/last.out" 2>"$out/last.err" || rc=$?
  if [ "$rc" -ne "$want" ]; then
    cat "$out/last.out" "$out/last.err" >&2
    fail "exit status $rc, not $want, from: $*"
  fi
}
