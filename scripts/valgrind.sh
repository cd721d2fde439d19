#!/usr/bin/env bash
# scripts/valgrind.sh [TEST...]
#
# The host test suite under valgrind's memcheck: a build without
# sanitizers in build/valgrind, then every test executable that ctest
# knows (or only the tests named), one after another, under memcheck with
# full leak checking. Tests that ctest runs through a script are skipped;
# ZEL_UNDER_VALGRIND=1 is set for the tests, so that a case which cannot
# run under memcheck can tell. A test passes when it passes and memcheck reports
# no error and no definitely or indirectly lost block. The stress tests
# run with a smaller count (ZEL_STRESS_EXCHANGES, 1500 unless set), since
# memcheck runs one thread at a time.
#
# Prints one line per test and "N passed, N failed" last; exit status 0
# only when nothing failed.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
dir=build/valgrind
logs=$dir/memcheck
export ZEL_STRESS_EXCHANGES=${ZEL_STRESS_EXCHANGES:-1500}

if ! command -v valgrind >/dev/null; then
  echo "valgrind: not installed (apt-get install valgrind)" >&2
  exit 1
fi

source "$root/scripts/configure.sh"
configure "$dir" -DCMAKE_BUILD_TYPE=Debug -DZEL_SANITIZE=OFF -DZEL_BUILD_TESTS=ON >/dev/null || exit 1
cmake --build "$dir" -j "$(nproc)" >"$dir.build.log" 2>&1 || { tail -30 "$dir.build.log"; exit 1; }

# Cases that cannot run under memcheck, by design of the case, with the
# reason. Everything else of these executables runs.
declare -A skip=(
  # It counts allocations with a malloc of its own, which memcheck
  # replaces before any call reaches it.
  [perf_alloc_test]='AllocationCounterTest.SeesAnAllocationOfThisThread:AllocationCounterTest.SeesTheAllocationsOfNew'
  # It reads the dead stack below the stack pointer, which memcheck does
  # not map.
  [picc_reader_test]='PiccReader.MifareKeyIsSentThenWipedAndNeverLogged'
  # A forked child inherits the heap, and the blocks that only the
  # parent's other threads held are lost in the child when it exits.
  [ui_hostile_test]='UiHostile.AChildRefusesItsParentsClientAndWorksWithItsOwn'
  [picc_hostile_test]='PiccHostile.AChildRefusesItsParentsClientAndWorksWithItsOwn'
  # It loads 110,000 cards, which takes memcheck minutes.
  [sim_card_file_test]='CardFile.ManyCardsLoadInTimeInStepWithTheirNumber'
  # posix_spawn learns of a failed exec through the clone it shares memory
  # with; memcheck makes that clone a fork, so the failure comes back as
  # the child's exit status and not as the spawn's error.
  [terminal_recorder_test]='Conversion.makesThePytestModuleOrSaysWhyNot'
)
export ZEL_UNDER_VALGRIND=1

# name<TAB>command, for every test ctest knows.
mapfile -t known < <(ctest --test-dir "$dir" -N -V |
  sed -n 's/^\([0-9]*\): Test command: \(.*\)$/\1\t\2/p' |
  while IFS=$'\t' read -r n cmd; do
    name=$(ctest --test-dir "$dir" -N -I "$n,$n" | sed -n 's/^ *Test *#[0-9]*: *//p')
    printf '%s\t%s\n' "$name" "$cmd"
  done)

mkdir -p "$logs"
passed=0
failed=0
skipped=0
for entry in "${known[@]}"; do
  t=${entry%%$'\t'*}
  eval "cmd=(${entry#*$'\t'})"
  if [ $# -gt 0 ] && [[ " $* " != *" $t "* ]]; then
    continue
  fi
  # Scripts that drive other programs are not memory-checked themselves.
  if [ "$(head -c4 "${cmd[0]}" 2>/dev/null | od -An -c | tr -d ' ')" != '177ELF' ] ||
     [[ "${cmd[0]}" != "$root/$dir/"* ]]; then
    echo "SKIP  $t (not a test executable: ${cmd[0]})"
    skipped=$((skipped + 1))
    continue
  fi
  args=("${cmd[@]:1}")
  if [ -n "${skip[$t]:-}" ]; then
    args+=("--gtest_filter=-${skip[$t]}")
  fi
  log="$logs/$t.log"
  t0=$(date +%s)
  (cd "$(dirname "${cmd[0]}")" &&
    valgrind --tool=memcheck --error-exitcode=99 --leak-check=full \
      --suppressions="$root/tests/terminal/drawing.valgrind.supp" \
      --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect \
      --track-origins=yes --num-callers=30 --log-file="$root/$log" "${cmd[0]}" "${args[@]}" \
      >"$root/$log.out" 2>&1)
  rc=$?
  errors=$(sed -n 's/.*ERROR SUMMARY: \([0-9]*\) errors.*/\1/p' "$log" | tail -1)
  if [ "$rc" -eq 0 ] && [ "${errors:-1}" -eq 0 ]; then
    passed=$((passed + 1))
    echo "PASS  $t ($(($(date +%s) - t0)) s, 0 memcheck errors)"
  else
    failed=$((failed + 1))
    echo "FAIL  $t (exit $rc, ${errors:-?} memcheck errors; $log)"
    grep -E '^==[0-9]+== (Invalid|Conditional|Use of|Syscall|Mismatched|.*definitely|.*indirectly)' "$log" | head -5
    tail -5 "$root/$log.out"
  fi
done
echo "memcheck: $skipped skipped"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
