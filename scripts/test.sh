#!/usr/bin/env bash
# scripts/test.sh [host] [armhf] [vm] [release] [clang] [package] [python]
#
# The project's test command. With no argument it runs every stage:
#   host     build/host: Debug, AddressSanitizer + UndefinedBehaviorSanitizer,
#            every test under ctest
#   armhf    build/armhf: the cross build for the terminal, every test under
#            ctest in qemu
#   vm       every test of build/armhf and the sample sale on a real 32-bit
#            ARMv7 kernel (scripts/vm/run.sh: Debian's armmp kernel in
#            qemu-system-arm), three times: at today's date, at 2040-01-01,
#            and with the clock passing 2038-01-19 03:14:07 UTC during the run
#   release  build/release: host, Release (-O3), the whole tree with its
#            tests, so that a warning of the optimiser cannot hide; the
#            binary interface of both libraries checked there and in
#            build/armhf
#   clang    build/clang: the whole tree built with clang
#   package  the Debian packages for amd64 and armhf (scripts/package.sh),
#            checked with lintian; the configuration refusing to drop a
#            part for a missing build dependency; as root, the amd64 ones
#            built again in a root with only the declared build
#            dependencies and compared, then installed with dpkg -i, the
#            autopkgtest and the pages' link commands run on them, and
#            purged again
#   python   build/python: the Python bindings, the simulated terminal and
#            its pytest plugin (python/tests), and the sample tests
#            (examples/python), under Debian's pytest; the junit report
#            and a failed test's files go to build/python/pytest
# Every build treats warnings as errors (CMAKE_COMPILE_WARNING_AS_ERROR);
# a build outside the test command does not.
# Stages run one after another: the tests of the two architectures use
# the same fixed daemon queue names. Everything that is counted (each
# ctest run, each check) passes or fails on its own, a summary follows,
# and the last line reads "N passed, N failed". Exit status 0 only when
# nothing failed.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# A fresh machine gets what the build and the tests need first (a few
# package look-ups when nothing is missing). ZEL_NO_INSTALL=1 skips it.
if [ -z "${ZEL_TEST_PRIVATE_IPC:-}" ] && [ -z "${ZEL_NO_INSTALL:-}" ]; then
  scripts/install-deps.sh || exit 1
fi

# The daemon queues have fixed, machine-wide names. Where the machine lets
# us, the whole run gets an IPC namespace of its own: no other run on the
# machine can meet its queues, and every queue it makes, also one that a
# killed test left, is gone when the run ends.
#
# Queues that killed or crashed test processes left in the machine's own
# namespace still count against the one per-user queue budget, which a
# private namespace shares; they are swept first.
if [ -z "${ZEL_TEST_PRIVATE_IPC:-}" ]; then
  scripts/sweep-queues.sh
fi
if [ -z "${ZEL_TEST_PRIVATE_IPC:-}" ] && unshare -i true 2>/dev/null; then
  export ZEL_TEST_PRIVATE_IPC=1
  exec unshare -i "$0" "$@"
fi
jobs=$(nproc)

stages=("$@")
if [ ${#stages[@]} -eq 0 ]; then
  stages=(host armhf vm release clang package python)
fi
for s in "${stages[@]}"; do
  case $s in
    host|armhf|vm|release|clang|package|python) ;;
    *) echo "usage: $0 [host] [armhf] [vm] [release] [clang] [package] [python]" >&2; exit 2 ;;
  esac
done
wants() {
  local s
  for s in "${stages[@]}"; do [ "$s" = "$1" ] && return 0; done
  return 1
}

passed=0
failed=0
summary=()
started=$(date +%s)

# count NAME SECONDS STATUS: records one counted result.
count() {
  if [ "$3" -eq 0 ]; then
    passed=$((passed + 1))
    summary+=("PASS  $1 ($2 s)")
  else
    failed=$((failed + 1))
    summary+=("FAIL  $1 ($2 s)")
  fi
}

# run NAME COMMAND...: runs and counts one step.
run() {
  local name=$1 t0 rc
  shift
  echo
  echo "==== $name"
  t0=$(date +%s)
  "$@"
  rc=$?
  count "$name" $(($(date +%s) - t0)) $rc
  return $rc
}

# Every build of the test command treats warnings as errors.
source "$root/scripts/configure.sh"
configure_args=(-DCMAKE_COMPILE_WARNING_AS_ERROR=ON)

# build DIR: builds every target; one that fails does not stop the others,
# so one run shows every failure.
build() {
  local keep_going=(-k)
  if grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja' "$1/CMakeCache.txt"; then
    keep_going=(-k 0)
  fi
  cmake --build "$1" -j "$jobs" -- "${keep_going[@]}"
}

# build_and_test DIR CMAKE-ARGS...: a target that fails to build does not
# stop the others, and the tests that did build still run, so one run
# shows every failure; the step fails if anything did.
build_and_test() {
  local dir=$1 rc=0
  shift
  configure "$dir" "$@" || return 1
  build "$dir" || rc=1
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" || rc=1
  return $rc
}

# abi BUILD-DIR LIB: checks one built library against its version script.
abi() {
  local file
  file=$(readlink -f "$1/services/$2/libzel_$2.so" 2>/dev/null)
  if [ -z "$file" ] || [ ! -f "$file" ]; then
    echo "no libzel_$2 in $1" >&2
    return 1
  fi
  scripts/check-abi.sh "$file" "services/$2/libzel_$2.map"
}

if wants host; then
  run "host tests (Debug, ASan+UBSan)" build_and_test build/host \
    -DCMAKE_BUILD_TYPE=Debug -DZEL_SANITIZE=ON -DZEL_BUILD_TESTS=ON
fi

if wants armhf; then
  run "armhf tests (qemu-arm)" build_and_test build/armhf \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/armhf-toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEL_SANITIZE=OFF -DZEL_BUILD_TESTS=ON
fi

# The VM runs the armhf build as it is: after the armhf stage, or on an
# armhf build made before.
if wants vm; then
  for clock in now 2040 crossing; do
    run "armhf tests on the ARMv7 kernel, clock $clock (qemu-system-arm)" \
      scripts/vm/run.sh --clock "$clock" --build build/armhf
  done
fi

if wants release; then
  echo
  echo "==== release build (Release, the whole tree)"
  t0=$(date +%s)
  configure build/release -DCMAKE_BUILD_TYPE=Release -DZEL_SANITIZE=OFF -DZEL_BUILD_TESTS=ON &&
    build build/release
  release_rc=$?
  count "release build (Release, GCC, whole tree)" $(($(date +%s) - t0)) $release_rc
  run "release tests" ctest --test-dir build/release --output-on-failure -j "$jobs"
  if [ $release_rc -eq 0 ]; then
    for lib in ui picc; do
      run "ABI of release libzel_$lib" abi build/release $lib
    done
  else
    count "ABI of release libzel_ui (release build failed)" 0 1
    count "ABI of release libzel_picc (release build failed)" 0 1
  fi
  for lib in ui picc; do
    run "ABI of armhf libzel_$lib" abi build/armhf $lib
  done
fi

if wants clang; then
  clang_build() {
    configure build/clang -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEL_SANITIZE=OFF -DZEL_BUILD_TESTS=ON &&
      build build/clang
  }
  run "clang build (RelWithDebInfo, whole tree)" clang_build
fi

if wants package; then
  for arch in amd64 armhf; do
    run "Debian packages for $arch, lintian" scripts/package.sh "$arch" --lintian
  done
  run "package build refuses to drop a part (ZEL_REQUIRE_ALL, each dependency hidden)" \
    tests/integration/require_all_test.sh "$root"
  if [ "$(id -u)" -eq 0 ]; then
    clean_root_packages() {
      scripts/package.sh amd64 --clean-root &&
        tests/integration/same_packages_test.sh build/deb/amd64 build/deb/clean-amd64
    }
    run "Debian packages built with only the declared build dependencies (amd64)" clean_root_packages
    run "Debian packages installed run a sale (amd64)" \
      tests/integration/deb_test.sh build/deb/amd64 "$root"
  else
    echo "==== Debian packages in a clean root, installed: not run (mmdebstrap and dpkg -i need root)"
  fi
fi

# ---- Python (python/, examples/python; host only) -----------------------
# The bindings load the libraries into the interpreter, so they get a
# build without the sanitizers' runtime; Debian's interpreter, which has
# python3-cffi and python3-pytest, runs the tests.
if wants python; then
  python_tests() {
    local py=/usr/bin/python3
    [ -x "$py" ] || py=python3
    configure build/python -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEL_SANITIZE=OFF -DZEL_BUILD_TESTS=OFF &&
      build build/python &&
      "$py" -m pytest -p no:cacheprovider -q python/tests examples/python --zel-build build/python \
        --junitxml build/python/pytest/junit.xml
  }
  run "Python bindings, simulated terminal, pytest plugin and samples" python_tests
fi
# -------------------------------------------------------------------------

# ---- Later stages go here ----------------------------------------------
# Fuzz smoke runs and a short benchmark run are added as further
# `run "NAME" COMMAND...` steps, each counted like the ones above.
# -------------------------------------------------------------------------

# ---- Benchmark short run (bench/, host only) ----------------------------
# Every benchmark once, briefly, in the host build, so that they keep
# running. Not a timed test: scripts/perf.sh takes the figures.
if wants host; then
  run "benchmarks, short run (host)" build/host/bench/zel_bench --short
  run "pair benchmark with a daemon process, short run (host)" build/host/bench/zel_pair_bench --short
  if [ "$(id -u)" -eq 0 ]; then
    run "benchmark of zel-piccd-pcsc against SCardTransmit, short run (host)" \
      tests/pcsc/pcsc_bench.sh build/host --short
  fi
fi
# -------------------------------------------------------------------------

# ---- Reliability (fuzz/, tests/stress/, scripts/valgrind.sh; host only) -
# The fault-injection and stress tests run with ctest above. Here: a short
# run of each fuzz target, the stress tests under ThreadSanitizer, and the
# host suite under valgrind's memcheck. The long fuzz runs are
# scripts/fuzz.sh --seconds N, outside the test command.
if wants host; then
  run "fuzz targets, smoke run (libFuzzer, ASan+UBSan)" scripts/fuzz.sh --smoke
  run "stress tests under ThreadSanitizer" tests/stress/tsan.sh
  run "host tests under valgrind memcheck" scripts/valgrind.sh
fi
# -------------------------------------------------------------------------

echo
echo "==== summary ($(($(date +%s) - started)) s)"
for line in "${summary[@]}"; do
  echo "$line"
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
