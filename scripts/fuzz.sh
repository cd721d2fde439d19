#!/usr/bin/env bash
# scripts/fuzz.sh [--smoke] [--seconds N] [--seeds] [TARGET...]
#
# Builds the libFuzzer targets of fuzz/ in the CMake build directory
# build/fuzz (clang 14, AddressSanitizer and UndefinedBehaviorSanitizer,
# -DZEL_BUILD_FUZZ=ON) and runs each for a given time, starting
# from its seed corpus in fuzz/corpus/TARGET. Targets: ui_fuzz, picc_fuzz,
# card_file_fuzz (all by default; the last where the simulators are built).
#
#   --seconds N   run each target for N seconds (default 600)
#   --smoke       a short run of each target (8 seconds), as the test
#                 command makes
#   --seeds       write the seed corpora in fuzz/corpus anew and stop
#
# New inputs found go to build/fuzz/corpus/TARGET, never into the
# repository; a crash leaves its input in build/fuzz/artifacts/TARGET.
# Each run prints its executions and findings; the exit status is 0 only
# when no target found anything. Where it may (as root), each target runs
# in an IPC namespace of its own, so its daemon queues cannot meet those
# of tests running at the same time.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

seconds=600
seeds=0
targets=()
while [ $# -gt 0 ]; do
  case $1 in
    --smoke) seconds=8 ;;
    --seconds) seconds=$2; shift ;;
    --seeds) seeds=1 ;;
    ui_fuzz|picc_fuzz|card_file_fuzz) targets+=("$1") ;;
    *) echo "usage: $0 [--smoke] [--seconds N] [--seeds] [ui_fuzz] [picc_fuzz] [card_file_fuzz]" >&2; exit 2 ;;
  esac
  shift
done
[ ${#targets[@]} -gt 0 ] || targets=(ui_fuzz picc_fuzz card_file_fuzz)

# The targets are a CMake build of their own: clang, the sanitizers and
# -DZEL_BUILD_FUZZ=ON (fuzz/CMakeLists.txt), in build/fuzz.
cc=${ZEL_FUZZ_CC:-clang-14}
cxx=${ZEL_FUZZ_CXX:-clang++-14}
if ! command -v "$cxx" >/dev/null; then
  echo "fuzz: $cxx not found (apt-get install clang-14 libclang-rt-14-dev)" >&2
  exit 1
fi

out=build/fuzz
if [ ! -f "$out/CMakeCache.txt" ]; then
  generator=()
  command -v ninja >/dev/null && generator=(-G Ninja)
  cmake -S . -B "$out" "${generator[@]}" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1 -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
    -DZEL_SANITIZE=ON -DZEL_BUILD_FUZZ=ON -DZEL_BUILD_TESTS=OFF -DZEL_BUILD_BENCH=OFF >/dev/null ||
    { echo "fuzz: configuring $out failed" >&2; exit 1; }
fi
cmake --build "$out" -j "$(nproc)" --target "${targets[@]}" >"$out/build.log" 2>&1 ||
  { cat "$out/build.log"; echo "fuzz: building ${targets[*]} failed" >&2; exit 1; }
bin=$out/fuzz

isolate=()
if unshare --ipc true 2>/dev/null; then
  isolate=(unshare --ipc)
fi

status=0
for target in "${targets[@]}"; do
  if [ "$seeds" -eq 1 ] && [ "$target" = card_file_fuzz ]; then
    # Its seeds are the project's own card files.
    rm -rf "fuzz/corpus/$target"
    mkdir -p "fuzz/corpus/$target"
    cp examples/cards/*.json "fuzz/corpus/$target/"
    echo "fuzz: $(ls "fuzz/corpus/$target" | wc -l) seeds in fuzz/corpus/$target"
    continue
  fi
  if [ "$seeds" -eq 1 ]; then
    rm -rf "fuzz/corpus/$target"
    mkdir -p "fuzz/corpus/$target"
    ZEL_FUZZ_SEEDS="$root/fuzz/corpus/$target" "${isolate[@]}" "$bin/$target"
    echo "fuzz: $(ls "fuzz/corpus/$target" | wc -l) seeds in fuzz/corpus/$target"
    continue
  fi

  # Findings of earlier runs are kept aside, so that each run reports its own.
  if [ -n "$(ls -A "$out/artifacts/$target" 2>/dev/null)" ]; then
    mkdir -p "$out/earlier/$target"
    mv "$out/artifacts/$target"/* "$out/earlier/$target/"
  fi
  mkdir -p "$out/corpus/$target" "$out/artifacts/$target"
  log="$out/$target.log"
  echo "fuzz: $target for $seconds s"
  rc=0
  t0=$(date +%s)
  "${isolate[@]}" "$bin/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=45000 -print_final_stats=1 -artifact_prefix="$out/artifacts/$target/" \
    "$out/corpus/$target" "fuzz/corpus/$target" >"$log" 2>&1 || rc=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  found=$(find "$out/artifacts/$target" -type f | wc -l)
  echo "fuzz: $target: ${runs:-0} executions in $(($(date +%s) - t0)) s, $found findings (exit $rc, log $log)"
  if [ "$rc" -ne 0 ] || [ "$found" -ne 0 ]; then
    tail -40 "$log"
    status=1
  fi
done
exit $status
