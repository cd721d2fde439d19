#!/usr/bin/env bash
# tests/stress/tsan.sh
#
# The stress tests under ThreadSanitizer: a build of its own in build/tsan
# (gcc's -fsanitize=thread on every target, no other sanitizer), then the
# signal-storm and many-threads tests with ZEL_STRESS_EXCHANGES exchanges
# each (20000 unless set), the hostile-daemon tests, and the waits tests'
# lock bound and restart cases. Any data race reported fails the run.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
dir=build/tsan
export ZEL_STRESS_EXCHANGES=${ZEL_STRESS_EXCHANGES:-20000}
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 ${TSAN_OPTIONS:-}"

generator=()
if [ ! -f "$dir/CMakeCache.txt" ] && command -v ninja >/dev/null; then
  generator=(-G Ninja)
fi
flags=-fsanitize=thread
cmake -S "$root" -B "$dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEL_SANITIZE=OFF \
  -DZEL_BUILD_TESTS=ON -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$dir" -j "$(nproc)" --target stress_test ui_hostile_test picc_hostile_test waits_test
(cd "$dir/tests" && ./stress_test)
# The hostile-daemon tests: restarts, time-outs, cancelled threads and
# fork, each racing the fake daemon's thread.
# Not the cancelled calls: the thread is cancelled inside ppoll, which
# ThreadSanitizer intercepts, and the unwinding out of its interceptor
# leaves it blind to the unlock in the library's cleanup handler (it then
# reports a double lock by the next call). The ASan and armhf runs cover
# them.
(cd "$dir/tests/hostile" && ./ui_hostile_test --gtest_filter='-*Cancelled*' &&
  ./picc_hostile_test --gtest_filter='-*Cancelled*')
# A bounded call beside one that holds the client's lock, and a restart
# seen by a waiting thread.
(cd "$dir/tests/waits" && ./waits_test --gtest_filter='LockBound*:*Restart*')
