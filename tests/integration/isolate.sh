# isolate.sh - sourced by the script tests before they start daemons.
#
# The daemon queues have fixed names. Where it may (as root), the test runs
# in an IPC namespace of its own, where no other run's queues exist.
# Elsewhere it takes the file locks the test programs take, in their order,
# which keeps it apart from the runs ctest does not see (another build
# directory, the other architecture, one by hand).
if [ -z "${ZEL_TEST_OWN_IPC:-}" ] && unshare --ipc true 2>/dev/null; then
  exec env ZEL_TEST_OWN_IPC=1 unshare --ipc bash "$0" "$@"
fi
if [ -z "${ZEL_TEST_OWN_IPC:-}" ]; then
  # Named after the IPC namespace, as the test programs name theirs.
  namespace=$(readlink /proc/self/ns/ipc 2>/dev/null || echo ipc)
  namespace=${namespace//[^[:alnum:]]/-}
  for queue in UIEventQ piccdCmdQ uidCmdQ; do
    exec {lock}>"/tmp/zel-queue-$namespace-$queue.lock"
    flock "$lock"
  done
fi
