#!/usr/bin/env bash
# scripts/install-deps.sh: makes sure the Debian packages of
# scripts/deps.txt are installed. Missing ones are installed with apt-get
# when we run as root (or can use sudo without a password); otherwise
# they are named and the script fails. Cheap when nothing is missing, so
# the test command runs it every time.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t wanted < <(sed -e 's/#.*//' -e 's/[[:space:]]*$//' -e '/^[[:space:]]*$/d' scripts/deps.txt)
missing=()
for pkg in "${wanted[@]}"; do
  # Installed, also while another dpkg run has its triggers still to do.
  # A name without an architecture lists one line per architecture
  # installed (amd64 and armhf with multiarch): one of them will do.
  dpkg-query -W -f='${Status}\n' "$pkg" 2>/dev/null |
    grep -qE '^install ok (installed|triggers-pending|triggers-awaited)$' ||
    missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  if sudo -n true 2>/dev/null; then
    sudo=(sudo -n)
  else
    echo "install-deps: missing packages: ${missing[*]}" >&2
    echo "install-deps: install them with: sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# Another run on the machine (a test installing its packages with dpkg)
# may hold the lock for a while: wait for it rather than fail.
lock=(-o DPkg::Lock::Timeout=600)
# Packages of another architecture (name:armhf) need it known to dpkg.
for arch in $(printf '%s\n' "${missing[@]}" | sed -n 's/^[^:]*:\([a-z0-9]*\)$/\1/p' | sort -u); do
  if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    "${sudo[@]}" dpkg --add-architecture "$arch"
  fi
done
"${sudo[@]}" apt-get "${lock[@]}" update </dev/null
# Never at the price of what is installed: an install that apt would
# resolve by removing packages (a foreign architecture's library whose
# version the native one does not match, say) stops here with their names.
removals=$("${sudo[@]}" apt-get "${lock[@]}" install -s --no-install-recommends "${missing[@]}" \
  </dev/null | sed -n 's/^Remv \([^ ]*\).*/\1/p')
if [ -n "$removals" ]; then
  echo "install-deps: installing ${missing[*]} would remove: $(echo $removals); not done" >&2
  exit 1
fi
"${sudo[@]}" apt-get "${lock[@]}" install -y --no-install-recommends "${missing[@]}" </dev/null
