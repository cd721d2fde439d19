# pcsc_env.sh - sourced by the PC/SC test and benchmark, with $sim (the
# simulators' directory) and $cards set: moves the script into a mount,
# network and IPC namespace of its own (which runs it again there), starts
# a pcscd with vpcd's reader alone and, in an IPC namespace of its own, a
# zel-piccsim that is vpcd's virtual card (card NAME... drives it; not
# with pcsc_card=none), and stops both when the script ends. Exits 77 (skipped) without root, pcscd
# or vpcd: pcscd's socket lives in /run/pcscd, vpcd listens on
# 127.0.0.1:35963.
log_name=${log_name:-$(basename "$0" .sh)}
vpcd_driver=/usr/lib/pcsc/drivers/serial/libifdvpcd.so

if [ "$(id -u)" -ne 0 ] || ! command -v pcscd >/dev/null || [ ! -e "$vpcd_driver" ]; then
  echo "skipped: needs root, pcscd (pcscd) and the vpcd driver (vsmartcard-vpcd)"
  exit 77
fi
if [ -z "${ZEL_PCSC_TEST_NS:-}" ]; then
  exec env ZEL_PCSC_TEST_NS=1 unshare --mount --net --ipc --propagation private bash "$0" "$@"
fi
ip link set lo up
mkdir -p /run/pcscd
mount -t tmpfs -o mode=0755 tmpfs /run/pcscd
out=$(mktemp -d "${TMPDIR:-/tmp}/zel-pcsc-XXXXXX")
mkdir -p "$out/conf" "$out/sim" "$out/pcsc"
printf 'FRIENDLYNAME "Virtual PCD"\nDEVICENAME /dev/null:0x8C7B\nLIBPATH %s\nCHANNELID 0x8C7B\n' \
  "$vpcd_driver" >"$out/conf/vpcd"

pids=()
stop_all() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap stop_all EXIT
fail() {
  echo "$log_name: $*" >&2
  for log in "$out"/*.log; do echo "---- $log" >&2; tail -20 "$log" >&2; done
  exit 1
}
# until SECONDS COMMAND...: runs COMMAND every 0.1 s until it succeeds.
until_ok() {
  local tries=$(($1 * 10))
  shift
  for _ in $(seq "$tries"); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}

pcscd_pid=
start_pcscd() {
  pcscd --foreground --config "$out/conf" >>"$out/pcscd.log" 2>&1 &
  pcscd_pid=$!
  pids+=("$pcscd_pid")
  until_ok 5 test -S /run/pcscd/pcscd.comm || fail "pcscd did not start"
}
start_pcscd

# The virtual card: a simulator in an IPC namespace of its own (its
# /piccdCmdQ is not the one zel-piccd-pcsc serves), worked by its socket.
# A script that brings a card of its own sets pcsc_card=none first.
[ "${pcsc_card:-sim}" = none ] && return 0
unshare --ipc "$sim/zel-piccsim" --force --cards "$cards" --control "$out/card.sock" \
  --vpcd 127.0.0.1:35963 2>"$out/card.log" &
pids+=($!)
card() { "$sim/zel-simctl" "$out/card.sock" "$@" >/dev/null; }
until_ok 5 card cards || fail "the virtual card's simulator did not start"

