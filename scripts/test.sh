#!/usr/bin/env bash
# scripts/test.sh [host] [armhf] [vm] [release] [clang] [package] [python]
#
# The project's test command. With no argument it runs every stage:
#   host     build/host: Debug, AddressSanitizer + UndefinedBehaviorSanitizer,
#            every test under ctest; the benchmarks' short runs; the fuzz
#            targets' smoke runs, the stress tests under ThreadSanitizer,
#            the host suite under valgrind's memcheck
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
#            dependencies and compared, then installed in a throwaway
#            root (scripts/oci/root.sh, never the machine's own dpkg
#            database) where the autopkgtest, the pages' link commands
#            and the Python samples run on them; the CI image made from
#            that root (scripts/oci/), the examples' tests run in it with
#            podman
#   python   build/python: the Python bindings, the simulated terminal and
#            its pytest plugin (python/tests), and the sample tests
#            (examples/python), under Debian's pytest; the junit report
#            and a failed test's files go to build/python/pytest; as root,
#            the examples' tests again on a second host reached over ssh
#            (scripts/hosts/test.sh), and every shell command of
#            docs/TESTING.md, the PC/SC sections and the README's tools,
#            as written (tests/integration/doc_commands_test.sh)
# Last, a check that the packages installed on the machine before the run
# are installed after it, unchanged.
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

# The packages installed on the machine before the stages, which the run
# must leave as they are: the package tests install into throwaway roots
# and containers only.
installed() { dpkg-query -W -f '${binary:Package} ${Version} ${db:Status-Abbrev}\n' 2>/dev/null | sort; }
installed_before=$(installed)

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

# ---- The message queue budget --------------------------------------------
# Every queue of this user, in every namespace and of every job of the
# user on the machine, counts against one byte budget (RLIMIT_MSGQUEUE,
# 800 KiB by default). Where the process may (CAP_SYS_RESOURCE) the limit
# is lifted for the whole run. Elsewhere each ctest run takes only as many
# jobs as the room left holds, measured by trying (python/zel/_room.py),
# waits a while when there is no room even for one, and says what it found.
ulimit -q unlimited 2>/dev/null || ulimit -q "$(ulimit -Hq)" 2>/dev/null
queue_job_bytes=$((128 * 1024)) # the most one test program takes: simulators and clients
queue_room() {
  PYTHONPATH="$root/python" python3 -m zel._room 2>/dev/null
}
# queue_jobs: how many ctest jobs the budget has room for, at most $jobs.
queue_jobs() {
  local line limit free n waited=0
  while :; do
    line=$(queue_room) || { echo "$jobs"; return; }
    read -r _ limit _ free _ <<<"$line"
    if [ "$limit" = unlimited ]; then
      echo "$jobs"
      return
    fi
    n=$((free / queue_job_bytes))
    [ "$n" -ge 1 ] || [ $waited -ge 120 ] && break
    if [ $waited -eq 0 ]; then
      echo "message queues: $((free / 1024)) KiB of this user's $((limit / 1024)) KiB are free, too" \
        "little for one test: other jobs of this user hold the rest; waiting up to 120 s for room" >&2
    fi
    sleep 5
    waited=$((waited + 5))
  done
  [ "$n" -gt "$jobs" ] && n=$jobs
  [ "$n" -lt 1 ] && n=1
  if [ "$n" -lt "$jobs" ]; then
    echo "message queues: $((free / 1024)) KiB of this user's $((limit / 1024)) KiB are free (other" \
      "jobs of this user hold the rest): $n test jobs at once instead of $jobs" >&2
  fi
  echo "$n"
}
# -------------------------------------------------------------------------

# build_and_test DIR CMAKE-ARGS...: a target that fails to build does not
# stop the others, and the tests that did build still run, so one run
# shows every failure; the step fails if anything did. A failed run says
# how much of the message queue budget was free after it.
build_and_test() {
  local dir=$1 rc=0 line
  shift
  configure "$dir" "$@" || return 1
  build "$dir" || rc=1
  if ! ctest --test-dir "$dir" --output-on-failure -j "$(queue_jobs)"; then
    rc=1
    if line=$(queue_room); then
      echo "message queues after the failed tests: $line (bytes; 'fit': simulated terminals)" >&2
    fi
  fi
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

# ---- host (build/host, bench/, fuzz/, tests/stress/) --------------------
# Every test under ctest with AddressSanitizer and UndefinedBehaviorSanitizer;
# every benchmark once, briefly, so that they keep running (not a timed
# test: scripts/perf.sh takes the figures); a short run of each fuzz
# target, the stress tests under ThreadSanitizer and the host suite under
# valgrind's memcheck (the long fuzz runs are scripts/fuzz.sh --seconds N,
# outside the test command).
if wants host; then
  run "host tests (Debug, ASan+UBSan)" build_and_test build/host \
    -DCMAKE_BUILD_TYPE=Debug -DZEL_SANITIZE=ON -DZEL_BUILD_TESTS=ON
  run "benchmarks, short run (host)" build/host/bench/zel_bench --short
  run "pair benchmark with a daemon process, short run (host)" build/host/bench/zel_pair_bench --short
  if [ "$(id -u)" -eq 0 ]; then
    run "benchmark of zel-piccd-pcsc against SCardTransmit, short run (host)" \
      tests/pcsc/pcsc_bench.sh build/host --short
  fi
  run "fuzz targets, smoke run (libFuzzer, ASan+UBSan)" scripts/fuzz.sh --smoke
  run "stress tests under ThreadSanitizer" tests/stress/tsan.sh
  run "host tests under valgrind memcheck" scripts/valgrind.sh
fi
# -------------------------------------------------------------------------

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
    run "Debian packages installed in a throwaway root run a sale (amd64)" \
      tests/integration/deb_test.sh build/deb/amd64 "$root"
    run "CI image from the packages: the examples' tests in it (podman, -n 4)" \
      scripts/oci/test.sh
  else
    echo "==== Debian packages in a clean root, installed, in a container: not run (mmdebstrap, chroot and podman need root)"
  fi
fi

# ---- Python (python/, examples/python; host only) -----------------------
# The bindings load the libraries into the interpreter, so they get a
# build without the sanitizers' runtime; Debian's interpreter, which has
# python3-pycparser, python3-wheel and python3-pytest, builds the wheel
# and runs the tests (among them the wheel's, in virtual environments).
if wants python; then
  python_tests() {
    local py=/usr/bin/python3
    [ -x "$py" ] || py=python3
    configure build/python -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEL_SANITIZE=OFF -DZEL_BUILD_TESTS=OFF \
      -DPython3_EXECUTABLE="$(command -v "$py")" &&
      build build/python &&
      "$py" -m pytest -p no:cacheprovider -q python/tests examples/python --zel-build build/python \
        --junitxml build/python/pytest/junit.xml
  }
  run "Python bindings, simulated terminal, pytest plugin and samples" python_tests
  if [ "$(id -u)" -eq 0 ]; then
    run "the samples' tests on a second host over ssh (pytest-xdist --tx ssh)" \
      scripts/hosts/test.sh build/python
    run "the shell commands of the testing guide, the PC/SC sections and the README's tools, as written" \
      tests/integration/doc_commands_test.sh "$root" build/python
  else
    echo "==== the samples' tests on a second host, the docs' commands: not run (namespaces of their own need root)"
  fi
  # Not timed here: scripts/perf.sh takes the figures.
  run "terminal fixture under pytest-xdist, short run (root and an ordinary user)" \
    /usr/bin/python3 python/tests/terminal_scale.py build/python --modes 1,4 --tests 8
fi
# -------------------------------------------------------------------------

# Every package installed before is installed after, at the same version
# and state, and no package of the project came or went. (Another user's
# apt-get may add packages meanwhile: those are no fault of the run.)
installed_unchanged() {
  local after gone zel
  after=$(installed)
  gone=$(comm -23 <(echo "$installed_before") <(echo "$after"))
  zel=$(diff <(echo "$installed_before" | grep -E '^(lib)?zel|^python3-zel') \
             <(echo "$after" | grep -E '^(lib)?zel|^python3-zel'))
  [ -z "$gone" ] && [ -z "$zel" ] && return 0
  [ -z "$gone" ] || printf 'installed before the run, not after (or otherwise):\n%s\n' "$gone" >&2
  [ -z "$zel" ] || printf "the project's packages on the machine changed:\n%s\n" "$zel" >&2
  return 1
}
run "the machine's installed packages are as before the run" installed_unchanged

echo
echo "==== summary ($(($(date +%s) - started)) s)"
for line in "${summary[@]}"; do
  echo "$line"
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
