#!/usr/bin/env bash
# scripts/perf.sh [--quick]
#
# Reproduces every figure of docs/PERFORMANCE.md, on this machine:
#   1. the benchmarks (bench/zel_bench): each exchange and signature stream
#      of the libraries against the raw queue round trip, timed in
#      alternation, also against daemons that work 20 and 100 us per
#      command, and the scaling of UI clients and of PICC threads;
#      once as the scheduler places the threads, once with every thread on
#      one CPU; then the same pair with the daemon a process of its own
#      (bench/zel_pair_bench);
#   2. the library's own time in one exchange of each kind, outside the
#      queue calls (bench/zel_own_time), and the user-space instructions of
#      one exchange, client thread only (callgrind, bench/zel_exchange_count);
#   3. the stripped size of each library on x86_64 and armhf;
#   4. the stack each exported function needs (scripts/stack-usage.sh);
#   5. as root, with pcscd and vpcd: an APDU through zel-piccd-pcsc against
#      the same APDU straight through SCardTransmit (tests/pcsc/pcsc_bench.sh);
#   6. a suite of application tests through the pytest fixture `terminal`
#      at -n 1, 4, 8, 16 and auto (pytest-xdist), as this user and, as
#      root, a throwaway ordinary user at the same time; the start and
#      the resident memory of one terminal (python/tests/terminal_scale.py).
# The builds are the shipped ones (RelWithDebInfo, no sanitizer) in
# build/perf-host and build/perf-armhf. Everything is written as Markdown
# to standard output and to build/perf-host/figures.md; the benchmarks'
# own JSON goes beside it. --quick runs the benchmarks once each, briefly,
# to check the script: its times mean nothing.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

quick=0
case ${1:-} in
  "") ;;
  --quick) quick=1 ;;
  *) echo "usage: $0 [--quick]" >&2; exit 2 ;;
esac

host=build/perf-host
armhf=build/perf-armhf
jobs=$(nproc)
out=$host/figures.md
status=0

source "$root/scripts/configure.sh"
configure_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEL_SANITIZE=OFF -DZEL_BUILD_TESTS=OFF)

echo "perf: building $host and $armhf" >&2
if ! { configure $host -DZEL_BUILD_BENCH=ON >/dev/null &&
       cmake --build $host -j "$jobs" >/dev/null; }; then
  echo "perf: the host build failed" >&2
  exit 1
fi
have_armhf=1
if ! { configure $armhf -DCMAKE_TOOLCHAIN_FILE="$root/cmake/armhf-toolchain.cmake" >/dev/null &&
       cmake --build $armhf -j "$jobs" --target zel_ui zel_picc >/dev/null; }; then
  echo "perf: the armhf build failed; its figures are left out" >&2
  have_armhf=0
  status=1
fi

machine() {
  echo "## Machine"
  echo
  echo "| | |"
  echo "|---|---|"
  echo "| Date | $(date -u '+%Y-%m-%d %H:%M UTC') |"
  echo "| CPU | $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(nproc) CPUs$(lscpu | grep -q '^Hypervisor vendor' && echo ", virtual machine ($(lscpu | sed -n 's/^Hypervisor vendor: *//p'))") |"
  echo "| Kernel | $(uname -sr) |"
  echo "| C library | $(ldd --version | head -1 | sed 's/^ldd //') |"
  echo "| Compiler | $(c++ --version | head -1) |"
  echo "| Google Benchmark | $(dpkg-query -W -f '${Version}' libbenchmark-dev 2>/dev/null || echo unknown) |"
  echo "| Load average at start | $(cut -d' ' -f1-3 /proc/loadavg) |"
  echo "| Commit | $(git rev-parse --short HEAD)$(git diff --quiet HEAD -- services inc && echo "" || echo " (libraries changed since)") |"
}

# bench TITLE ARGS...: one run of the benchmarks; its two ratio tables.
bench() {
  local title=$1 json=$2
  shift 2
  local args=("$@")
  [ $quick -eq 1 ] && args+=(--short)
  echo
  echo "### $title"
  echo
  local log=$host/bench-$json.txt
  if ! $host/bench/zel_bench "${args[@]}" --benchmark_out="$host/bench-$json.json" \
       --benchmark_out_format=json >"$log" 2>&1; then
    echo "(some benchmarks failed; see $log)"
    status=1
  fi
  sed -n '/^Each exchange timed/,$p' "$log"
}

benchmarks() {
  echo
  echo "## Exchanges against the raw round trip"
  bench "Threads where the scheduler puts them" default
  bench "Every thread on one CPU" one-cpu --one-cpu --benchmark_filter='^(ui|picc|signature|calls|working|waits)/'
}

# The cross-check against a daemon process of its own, on one CPU and as
# scheduled, in alternated rounds.
pair() {
  echo
  echo "## The library against raw, the daemon a separate process"
  echo
  local args=()
  [ $quick -eq 1 ] && args=(--short)
  $host/bench/zel_pair_bench "${args[@]}" || status=1
}

own_time() {
  echo
  echo "## The library's own time in one exchange (outside its system calls on the queues, medians)"
  echo
  $host/bench/zel_own_time $([ $quick -eq 1 ] && echo 200) || status=1
}

instructions() {
  echo
  echo "## Instructions of one exchange (client thread, user space)"
  echo
  if ! command -v valgrind >/dev/null; then
    echo "(valgrind is not installed)"
    return
  fi
  local n=2000
  echo "| Exchange | Instructions | Raw counterpart | Library's own |"
  echo "|---|---:|---:|---:|"
  local name raw per rawper
  declare -A counted
  for name in ui-raw UI_DisplayClear UI_DisplayText UI_GetEvent signature-raw-64k \
              UI_SignatureCapture-64k picc-raw PICC_SetMode PICC_ApduExchange; do
    local file=$host/callgrind.$name
    if ! valgrind --tool=callgrind --toggle-collect=zel_counted_exchanges \
         --callgrind-out-file="$file" $host/bench/zel_exchange_count "$name" $n \
         >/dev/null 2>&1; then
      echo "| $name | failed | | |"
      status=1
      continue
    fi
    counted[$name]=$(awk -v n=$n '/^(summary|totals):/ { printf "%d", $2 / n; exit }' "$file")
  done
  for name in UI_DisplayClear UI_DisplayText UI_GetEvent UI_SignatureCapture-64k \
              PICC_SetMode PICC_ApduExchange; do
    case $name in
      UI_Signature*) raw=signature-raw-64k ;;
      UI_*) raw=ui-raw ;;
      *) raw=picc-raw ;;
    esac
    per=${counted[$name]:-}
    rawper=${counted[$raw]:-}
    [ -z "$per" ] || [ -z "$rawper" ] && continue
    echo "| $name | $per | $rawper ($raw) | $((per - rawper)) |"
  done
}

sizes() {
  echo
  echo "## Stripped size of each library"
  echo
  echo "| Library | x86_64 (bytes) | armhf (bytes) | Target (x86_64) |"
  echo "|---|---:|---:|---|"
  local lib x a verdict tmp
  tmp=$(mktemp)
  for lib in ui picc; do
    strip --strip-all -o "$tmp" "$(readlink -f $host/services/$lib/libzel_$lib.so)"
    x=$(stat -c %s "$tmp")
    a="-"
    if [ $have_armhf -eq 1 ]; then
      arm-linux-gnueabihf-strip --strip-all -o "$tmp" \
        "$(readlink -f $armhf/services/$lib/libzel_$lib.so)" && a=$(stat -c %s "$tmp")
    fi
    verdict="holds"
    [ "$x" -gt 49152 ] && { verdict="MISSED"; status=1; }
    echo "| libzel_$lib | $x | $a | <= 49152: $verdict |"
  done
  rm -f "$tmp"
}

pcsc() {
  echo
  echo "## zel-piccd-pcsc against SCardTransmit"
  echo
  local args=(--benchmark_repetitions=9 --benchmark_display_aggregates_only=true)
  [ $quick -eq 1 ] && args=(--short)
  local rc=0
  tests/pcsc/pcsc_bench.sh $host "${args[@]}" >"$host/bench-pcsc.txt" 2>&1 || rc=$?
  if [ $rc -eq 77 ]; then
    echo "(not run: needs root, pcscd and vsmartcard-vpcd)"
  elif [ $rc -ne 0 ]; then
    echo "(failed; see $host/bench-pcsc.txt)"
    status=1
  else
    sed -n '/^| Benchmark/,/^$/p' "$host/bench-pcsc.txt"
  fi
}

terminals() {
  echo
  echo "## Simulated terminals under pytest-xdist"
  echo
  local args=()
  [ $quick -eq 1 ] && args=(--modes 1,4 --tests 8)
  local py=/usr/bin/python3 # Debian's, with pytest and pytest-xdist
  [ -x $py ] || py=python3
  if ! $py -c 'import xdist' 2>/dev/null; then
    echo "(not run: needs python3-pytest-xdist)"
    return
  fi
  $py python/tests/terminal_scale.py $host "${args[@]}" || status=1
}

stack() {
  echo
  echo "## Stack use of the exported functions"
  local arches=(host)
  [ $have_armhf -eq 1 ] && arches+=(armhf)
  scripts/stack-usage.sh "${arches[@]}" || status=1
}

# In this shell, not a pipeline: the steps record failures in $status.
{
  echo "# Figures"
  echo
  machine
  echo "perf: benchmarks" >&2
  benchmarks
  echo "perf: pair benchmark" >&2
  pair
  echo "perf: own time and instruction counts" >&2
  own_time
  instructions
  sizes
  echo "perf: PC/SC" >&2
  pcsc
  echo "perf: simulated terminals under pytest-xdist" >&2
  terminals
  echo "perf: stack use" >&2
  stack
} >"$out"
cat "$out"
echo >&2
echo "perf: written to $out" >&2
exit $status
