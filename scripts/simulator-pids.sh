# scripts/simulator-pids.sh - sourced, not run, by what starts simulated
# daemons in the background (run-sale.sh, the tools' script tests): the
# caller adds each one's process id to simulator_pids, and
# stop_simulators ends them all (also from an EXIT trap).

simulator_pids=()

# stop_simulators: asks every simulator started to stop and waits for it,
# so that its queues and lock files are gone when this returns.
stop_simulators() {
  local pid
  for pid in "${simulator_pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${simulator_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  simulator_pids=()
}
