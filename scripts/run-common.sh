# scripts/run-common.sh - sourced by the run commands (run-sale.sh,
# run-terminal.sh): what they share to build from a fresh checkout.

# install_missing NAME PKG...: installs the Debian packages named (those
# the caller found missing) when we are root, else names them and exits 3.
install_missing() {
  local name=$1
  shift
  [ $# -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
    echo "$name: installing $*"
    DEBIAN_FRONTEND=noninteractive apt-get update -qq </dev/null
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@" </dev/null
  else
    echo "$name: the build needs: $*" >&2
    echo "$name: install them with: sudo apt-get install $*" >&2
    exit 3
  fi
}

# build_targets NAME ROOT BUILD TARGET...: configures BUILD without the
# tests and builds the targets; the logs stay in BUILD, their tail is
# shown when a step fails (exit 3).
build_targets() {
  local name=$1 root=$2 build=$3
  shift 3
  echo "$name: building in $build"
  mkdir -p "$build"
  cmake -S "$root" -B "$build" -DZEL_BUILD_TESTS=OFF >"$build/$name-configure.log" 2>&1 ||
    { cat "$build/$name-configure.log" >&2; exit 3; }
  cmake --build "$build" -j "$(nproc)" --target "$@" >"$build/$name-build.log" 2>&1 ||
    { tail -40 "$build/$name-build.log" >&2; exit 3; }
}
