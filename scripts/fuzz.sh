#!/usr/bin/env bash
# scripts/fuzz.sh [--smoke] [--seconds N] [--seeds] [TARGET...]
#
# Builds the libFuzzer targets of fuzz/ with clang 14 (AddressSanitizer and
# UndefinedBehaviorSanitizer, the library sources linked in directly) into
# build/fuzz and runs each for a given time, starting from its seed corpus
# in fuzz/corpus/TARGET. Targets: ui_fuzz, picc_fuzz (both by default).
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
    ui_fuzz|picc_fuzz) targets+=("$1") ;;
    *) echo "usage: $0 [--smoke] [--seconds N] [--seeds] [ui_fuzz] [picc_fuzz]" >&2; exit 2 ;;
  esac
  shift
done
[ ${#targets[@]} -gt 0 ] || targets=(ui_fuzz picc_fuzz)

cxx=${ZEL_FUZZ_CXX:-clang++-14}
if ! command -v "$cxx" >/dev/null; then
  echo "fuzz: $cxx not found (apt-get install clang-14 libclang-rt-14-dev)" >&2
  exit 1
fi

out=build/fuzz
mkdir -p "$out/obj"
common=(-std=c++20 -g -O1 -Wall -Wextra -Werror -fno-omit-frame-pointer
        -fsanitize=address,undefined -fno-sanitize-recover=all
        -Iinc -Iservices/inc -Iservices/core)
library=(-fno-exceptions -fno-rtti -fsanitize=fuzzer-no-link)

# compile OUT SOURCE FLAGS...: one object, rebuilt when its source, or any
# header of the tree, is newer.
compile() {
  local obj=$1 src=$2
  shift 2
  if [ -f "$obj" ] && [ -z "$(find "$src" inc services fuzz -newer "$obj" -name '*.h' -o -newer "$obj" -path "$src" | head -1)" ]; then
    return 0
  fi
  "$cxx" "${common[@]}" "$@" -c "$src" -o "$obj"
}

# build TARGET LIBDIR: the target's own source, the shared support and
# every source of the library.
build() {
  local target=$1 lib=$2 objs=() pids=() src obj pid
  for src in services/"$lib"/src/*.cpp services/core/*.cpp; do
    obj="$out/obj/${lib}_$(basename "$src" .cpp).o"
    compile "$obj" "$src" "${library[@]}" -funwind-tables -Iservices/"$lib"/inc &
    pids+=($!)
    objs+=("$obj")
  done
  for src in fuzz/FuzzSupport.cpp "fuzz/$target.cpp"; do
    obj="$out/obj/${target}_$(basename "$src" .cpp).o"
    compile "$obj" "$src" -fsanitize=fuzzer-no-link -Iservices/"$lib"/inc -Ifuzz &
    pids+=($!)
    objs+=("$obj")
  done
  for pid in "${pids[@]}"; do
    wait "$pid" || { echo "fuzz: building $target failed" >&2; return 1; }
  done
  "$cxx" "${common[@]}" -fsanitize=fuzzer "${objs[@]}" -o "$out/$target" -lpthread
}

isolate=()
if unshare --ipc true 2>/dev/null; then
  isolate=(unshare --ipc)
fi

status=0
for target in "${targets[@]}"; do
  case $target in
    ui_fuzz) build ui_fuzz ui ;;
    picc_fuzz) build picc_fuzz picc ;;
  esac

  if [ "$seeds" -eq 1 ]; then
    rm -rf "fuzz/corpus/$target"
    mkdir -p "fuzz/corpus/$target"
    ZEL_FUZZ_SEEDS="$root/fuzz/corpus/$target" "${isolate[@]}" "$out/$target"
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
  "${isolate[@]}" "$out/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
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
