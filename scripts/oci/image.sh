#!/usr/bin/env bash
# scripts/oci/image.sh [--debs DIR] [--tag NAME] [--save FILE] - the CI image:
# the root of scripts/oci/root.sh (Debian, the project's packages from
# DIR, default build/deb/amd64, pytest and pytest-xdist) imported into
# podman as NAME (default zel-ci:VERSION), and with --save written as an
# OCI archive that a CI's registry takes (`podman load`, `skopeo copy`).
# The root is kept as build/oci/root.tar. podman's configuration comes from
# the environment as usual (CONTAINERS_CONF, CONTAINERS_STORAGE_CONF).
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
fail() { echo "oci-image: $*" >&2; exit 1; }
version=$(sed -n 's/^project(zel VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
debs=$root/build/deb/amd64
tag=zel-ci:$version
save=
while [ $# -gt 0 ]; do
  case $1 in
    --debs) debs=$2; shift 2 ;;
    --tag) tag=$2; shift 2 ;;
    --save) save=$2; shift 2 ;;
    *) fail "usage: $0 [--debs DIR] [--tag NAME] [--save FILE]" ;;
  esac
done
command -v podman >/dev/null || fail "needs podman"

tarball=$root/build/oci/root.tar
"$root/scripts/oci/root.sh" "$debs" "$tarball"
podman import --quiet \
  --change 'CMD ["/bin/bash"]' \
  --change 'WORKDIR /root' \
  --change 'ENV LANG=C.UTF-8' \
  --change "LABEL org.opencontainers.image.title=zel-ci org.opencontainers.image.version=$version" \
  "$tarball" "$tag" >/dev/null
echo "oci-image: $tag"
if [ -n "$save" ]; then
  podman save --quiet --format oci-archive -o "$save" "$tag"
  echo "oci-image: $save"
fi
