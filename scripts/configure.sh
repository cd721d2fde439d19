# scripts/configure.sh - sourced, not run, by the scripts that make build
# directories of their own (test.sh, perf.sh, stack-usage.sh,
# valgrind.sh). Needs $root, the source tree.

# configure DIR CMAKE-ARGS...: Ninja for a new build directory when it is
# installed; an existing directory keeps its generator. The arguments of
# $configure_args (an array the caller may set) come first.
configure() {
  local dir=$1
  shift
  local generator=()
  if [ ! -f "$dir/CMakeCache.txt" ] && command -v ninja >/dev/null; then
    generator=(-G Ninja)
  fi
  cmake -S "$root" -B "$dir" "${generator[@]}" "${configure_args[@]}" "$@"
}
