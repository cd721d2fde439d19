#!/usr/bin/env bash
# scripts/oci/test.sh - the CI image in use: builds it from the project's
# .debs (scripts/oci/image.sh, build/deb/amd64) and runs the examples'
# tests (examples/python) in it with podman, four workers (-n 4), once
# with the flags docs/TESTING.md gives for Docker, GitHub Actions and GitLab
# CI (CAP_SYS_ADMIN: the terminals' IPC namespaces) and once as rootful
# Podman gives it without them (the terminals in user namespaces). The
# containers have no network but their loopback. podman keeps its images
# and containers in a storage of this run, and runs in a mount namespace
# where what it writes beside them (its caches in /var/lib/containers and
# /var/cache/containers, ~/.config/containers) goes to overlays of the
# run, all removed at the end: the machine's own podman storage,
# configuration and caches are not touched. Root only (rootful podman);
# exits 77 (skipped) elsewhere.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
fail() { echo "oci-test: $*" >&2; exit 1; }
if [ "$(id -u)" -ne 0 ] || ! command -v podman >/dev/null; then
  echo "oci-test: skipped: needs root and podman"
  exit 77
fi

if [ -z "${ZEL_OCI_TEST_NS:-}" ]; then
  exec env ZEL_OCI_TEST_NS=1 unshare --mount --propagation private bash "$0" "$@"
fi

work=$(mktemp -d "$root/build/oci/run-XXXXXX")
for dir in /var/lib /var/cache; do
  mkdir -p "$work/overlay$dir/upper" "$work/overlay$dir/work"
  mount -t overlay overlay -o "lowerdir=$dir,upperdir=$work/overlay$dir/upper,workdir=$work/overlay$dir/work" "$dir"
done
export HOME=$work/home
export CONTAINERS_CONF=$root/scripts/oci/containers.conf
export CONTAINERS_STORAGE_CONF=$work/storage.conf
printf '[storage]\ndriver = "overlay"\ngraphroot = "%s"\nrunroot = "%s"\n' "$work/storage" "$work/run" >"$CONTAINERS_STORAGE_CONF"
cleanup() {
  podman rm -a -f >/dev/null 2>&1 || true
  podman rmi -a -f >/dev/null 2>&1 || true
  podman system reset -f >/dev/null 2>&1 || true
  umount /var/lib /var/cache 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The image as docs/TESTING.md builds it, saved as an OCI archive too.
version=$(sed -n 's/^project(zel VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
tag=zel-ci:$version
"$root/scripts/oci/image.sh" --save "$work/zel-ci.tar"
tar -xOf "$work/zel-ci.tar" index.json | grep -q '"mediaType"' || fail "the saved image is no OCI archive"
rm -f "$work/zel-ci.tar"

# The budget of message queue bytes is the host's (--ulimit host): root
# here may not raise RLIMIT_MSGQUEUE, so --ulimit msgqueue=N above it fails
# to start the container. Where the engine may, Docker's
# --ulimit msgqueue=N gives each container more.
# examples ROUTE FLAGS...: the examples' tests in a fresh container; fails
# with a message.
examples() {
  local route=$1
  shift
  mkdir -p "$work/$route"
  if ! podman run --rm --network none --ulimit host "$@" \
    -v "$root/examples/python:/src:ro" -v "$work/$route:/out" "$tag" \
    sh -c 'cp -r /src /root/tests && cd /root/tests &&
           python3 -m pytest -p no:cacheprovider -q -n 4 --junitxml /out/junit.xml .'; then
    # A client that cannot make its queue found the budget spent: the
    # containers share it with every run of this user on the machine.
    ! grep -qE 'Client Create Error|0x30000|message queue budget' "$work/$route/junit.xml" 2>/dev/null ||
      echo "oci-test: an application could not make its queues: the message queue budget of $(id -un) ($(ulimit -q) bytes, machine-wide) was spent, by this run's terminals and any other run of $(id -un)" >&2
    echo "oci-test: the examples' tests failed in the container ($route)" >&2
    return 1
  fi
  grep -q 'failures="0"' "$work/$route/junit.xml" && ! grep -q 'tests="0"' "$work/$route/junit.xml" ||
    { echo "oci-test: $route: no passing tests in the junit report" >&2; return 1; }
  echo "oci-test: $route: $(grep -o 'tests="[0-9]*"' "$work/$route/junit.xml" | head -1) passed in the container"
}
rc=0
examples docker --cap-add SYS_ADMIN || rc=1
examples podman || rc=1
[ $rc -eq 0 ] || fail "the examples' tests failed in the CI image"
echo "oci-test: the examples' tests pass in the CI image, both ways"
