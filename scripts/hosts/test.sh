#!/usr/bin/env bash
# scripts/hosts/test.sh BUILD - a suite spread over machines with
# pytest-xdist's own remote workers, tried on one machine: a second host
# is an sshd (openssh-server) in a network namespace of its own, listening
# on that namespace's loopback only, and reached through it (the ssh
# client's ProxyCommand is socat, started in that namespace, to its
# 127.0.0.1:22). Every test of the examples (examples/python) runs on two
# workers there (--tx 2*ssh=...), against the build BUILD (a build like the
# test command's python stage makes). The keys are made for the run, the
# client takes its configuration and known host from the run's own files
# (-F), and nothing is left in ~/.ssh; sshd is stopped by its process id.
# Root only (a network namespace of its own); exits 77 (skipped)
# elsewhere or without sshd and socat.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "$1")
fail() { echo "hosts-test: $*" >&2; [ -f "${work:-}/sshd.log" ] && tail -20 "$work/sshd.log" >&2; exit 1; }
if [ "$(id -u)" -ne 0 ] || [ ! -x /usr/sbin/sshd ] || ! command -v socat >/dev/null; then
  echo "hosts-test: skipped: needs root, sshd (openssh-server) and socat"
  exit 77
fi
python=/usr/bin/python3

work=$(mktemp -d "${TMPDIR:-/tmp}/zel-hosts-XXXXXX")
sshd=
stop() {
  if [ -n "$sshd" ]; then kill -TERM "$sshd" 2>/dev/null || true; wait "$sshd" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap stop EXIT

ssh-keygen -q -t ed25519 -N '' -C zel-hosts-test -f "$work/id"
ssh-keygen -q -t ed25519 -N '' -C zel-second -f "$work/host_key"
cp "$work/id.pub" "$work/authorized_keys"
printf 'zel-second %s\n' "$(cut -d' ' -f1,2 "$work/host_key.pub")" >"$work/known_hosts"
cat >"$work/sshd_config" <<CONFIG
ListenAddress 127.0.0.1:22
HostKey $work/host_key
AuthorizedKeysFile $work/authorized_keys
PidFile none
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
PrintMotd no
CONFIG

# The second host: its own network (only its loopback) and its own mounts,
# where sshd's privilege separation directory is made under an overlay of
# /run, so that the machine's /run is left as it was.
mkdir -p "$work/run-upper" "$work/run-work"
unshare --net --mount --propagation private sh -c '
  ip link set lo up &&
  mount -t overlay overlay -o lowerdir=/run,upperdir="$1/run-upper",workdir="$1/run-work" /run &&
  mkdir -p /run/sshd &&
  exec /usr/sbin/sshd -D -e -f "$1/sshd_config"' sh "$work" 2>"$work/sshd.log" &
sshd=$!

cat >"$work/ssh_config" <<CONFIG
Host zel-second
  HostName 127.0.0.1
  Port 22
  User root
  IdentityFile $work/id
  IdentitiesOnly yes
  HostKeyAlias zel-second
  UserKnownHostsFile $work/known_hosts
  GlobalKnownHostsFile /dev/null
  StrictHostKeyChecking yes
  BatchMode yes
  ProxyCommand nsenter --net=/proc/$sshd/ns/net socat STDIO TCP:%h:%p
CONFIG
up=0
for _ in $(seq 50); do
  if ssh -F "$work/ssh_config" zel-second true 2>"$work/ssh.log"; then up=1; break; fi
  sleep 0.1
done
[ $up -eq 1 ] || fail "no ssh to the second host: $(cat "$work/ssh.log")"
# The second host is another network: it has no address of this one.
[ "$(ssh -F "$work/ssh_config" zel-second readlink /proc/self/ns/net)" != "$(readlink /proc/self/ns/net)" ] ||
  fail "the second host shares this network namespace"

# The suite as docs/TESTING.md runs it over several hosts: xdist sends the
# tests (--rsyncdir) into a directory of the run on the second host
# (chdir), which its workers import from. This second host has the tree
# and its build but no python3-zel: its interpreter takes the bindings from
# the tree (PYTHONPATH) and the programs from the build (--zel-build=, one
# word, which xdist passes on as it is).
remote=$work/remote
"$python" -m pytest -p no:cacheprovider -q -d \
  --tx "2*ssh=zel-second//ssh_config=$work/ssh_config//python=env PYTHONPATH=$root/python $python//chdir=$remote" \
  --rsyncdir "$root/examples/python" \
  --zel-build="$build" --junitxml "$work/junit.xml" "$root/examples/python" ||
  fail "the examples' tests failed on the second host"
grep -q 'failures="0"' "$work/junit.xml" && grep -q 'errors="0"' "$work/junit.xml" && ! grep -q 'tests="0"' "$work/junit.xml" ||
  fail "no passing tests in the junit report"
sessions=$(grep -c 'Accepted publickey' "$work/sshd.log" || true)
[ "$sessions" -ge 4 ] || fail "the workers did not run on the second host ($sessions ssh sessions)"
echo "hosts-test: $(grep -o 'tests="[0-9]*"' "$work/junit.xml" | head -1) passed on two workers of a second host over ssh"
