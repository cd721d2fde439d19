#!/usr/bin/env bash
# scripts/build-matrix.sh [-j N] [gcc|clang]...
#
# Builds the whole tree (libraries, simulators, samples, tests,
# benchmarks) in every CMake build type, Debug, Release, RelWithDebInfo
# and MinSizeRel, with GCC and with clang, warnings as errors, each into
# build/matrix/COMPILER-TYPE. Nothing is run. Prints one line per build
# and a last line "N passed, N failed"; exit status 0 only when all built.
# The test command builds two of these (Release with GCC, clang); this is
# the check before a compiler or flag change lands.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

jobs=$(nproc)
compilers=()
while [ $# -gt 0 ]; do
  case $1 in
    -j) jobs=$2; shift ;;
    gcc|clang) compilers+=("$1") ;;
    *) echo "usage: $0 [-j N] [gcc|clang]..." >&2; exit 2 ;;
  esac
  shift
done
[ ${#compilers[@]} -gt 0 ] || compilers=(gcc clang)

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)

passed=0
failed=0
results=()
for compiler in "${compilers[@]}"; do
  case $compiler in
    gcc) cc=gcc cxx=g++ ;;
    clang) cc=clang cxx=clang++ ;;
  esac
  for type in Debug Release RelWithDebInfo MinSizeRel; do
    dir=build/matrix/$compiler-$type
    log=$dir.log
    mkdir -p build/matrix
    t0=$(date +%s)
    gen=()
    [ -f "$dir/CMakeCache.txt" ] || gen=("${generator[@]}")
    if cmake -S . -B "$dir" "${gen[@]}" -DCMAKE_C_COMPILER=$cc -DCMAKE_CXX_COMPILER=$cxx \
         -DCMAKE_BUILD_TYPE=$type -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >"$log" 2>&1 &&
       cmake --build "$dir" -j "$jobs" >>"$log" 2>&1; then
      passed=$((passed + 1))
      results+=("PASS  $compiler $type ($(($(date +%s) - t0)) s)")
    else
      failed=$((failed + 1))
      results+=("FAIL  $compiler $type ($(($(date +%s) - t0)) s, log $log)")
      grep -E 'error|FAILED' "$log" | head -5
    fi
    echo "${results[-1]}"
  done
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
