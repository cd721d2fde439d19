#!/usr/bin/env bash
# link_lines_test.sh [--prefix FROM=TO] FILE... - runs every compile and
# link command that FILE shows (a line that starts with cc or c++: the
# README, a manual page's source or its rendered text) as a reader would
# type it, on a tiny program that calls each library the command names,
# and then starts the program with every symbol bound at once
# (LD_BIND_NOW): a command that links a library without what it needs
# fails one way or the other. Every FILE must show at least one command.
# A find_package(zel ...) call that FILE shows on one line is built the
# same way, in a CMake project that links the targets of its components
# (CMAKE_PREFIX_PATH from the environment finds the package).
#
# --prefix FROM=TO puts TO where the text shows the installation prefix
# FROM (the build's test installs into a temporary prefix); pkg-config and
# the loader otherwise find the libraries through the caller's
# environment (PKG_CONFIG_PATH, LD_LIBRARY_PATH), or in /usr.
set -euo pipefail

fail() { echo "link_lines_test: $*" >&2; exit 1; }
from=
to=
if [ "${1:-}" = "--prefix" ]; then
  from=${2%%=*}
  to=${2#*=}
  shift 2
fi
[ $# -gt 0 ] || fail "usage: $0 [--prefix FROM=TO] FILE..."
work=$(mktemp -d "${TMPDIR:-/tmp}/zel-link-lines-XXXXXX")
trap 'rm -rf "$work"' EXIT

# program LINE: a program that names one function of each library LINE
# links, so that the link needs every library behind it.
program() {
  local includes="" calls=""
  case $1 in *zel_ui*)
    includes+='#include "UI.h"'$'\n'
    calls+='        UI_Client *ui; UI_New(&ui); UI_Free(ui);'$'\n' ;;
  esac
  case $1 in *zel_picc*)
    includes+='#include "PICC.h"'$'\n'
    calls+='        PICC_Client *picc; PICC_New(&picc); PICC_Free(picc);'$'\n' ;;
  esac
  [ -n "$calls" ] || return 1
  printf '%s\nint main(int argc, char **argv)\n{\n    (void)argv;\n    /* Linked and bound, never run: no daemon is needed. */\n    if (argc > 99) {\n%s    }\n    return 0;\n}\n' \
    "$includes" "$calls"
}

commands=0
for file in "$@"; do
  lines=$(grep -E '^[[:space:]]*(cc|c\+\+) ' "$file" | sed 's/^[[:space:]]*//') ||
    fail "$file shows no cc or c++ command"
  while IFS= read -r line; do
    commands=$((commands + 1))
    [ -z "$from" ] || line=${line//"$from"/"$to"}
    source=$(grep -oE '[^ ]+\.(c|cpp|cc)\b' <<<"$line" | head -1) ||
      fail "$file: no source file in: $line"
    dir=$work/$commands
    mkdir -p "$dir"
    program "$line" >"$dir/$source" || fail "$file: links neither zel_ui nor zel_picc: $line"
    (cd "$dir" && bash -c "$line") >"$dir/build.log" 2>&1 ||
      { cat "$dir/build.log"; fail "$file: fails as written: $line"; }
    LD_BIND_NOW=1 "$dir/a.out" >"$dir/run.log" 2>&1 ||
      { cat "$dir/run.log"; fail "$file: the program of this line does not start: $line"; }
    echo "link_lines_test: ok: $(basename "$file"): $line"
  done <<<"$lines"
done
# The CMake calls: each in a project that links zel::COMPONENT for each
# library component it names, and nothing else.
for file in "$@"; do
  while IFS= read -r call; do
    [ -n "$call" ] || continue
    commands=$((commands + 1))
    targets=$(sed -n 's/.*COMPONENTS \([^)]*\))/\1/p' <<<"$call" | tr ' ' '\n' | grep -E '^(ui|picc)$' |
              sed 's/^/zel::/' | tr '\n' ' ')
    [ -n "$targets" ] || fail "$file: names neither ui nor picc: $call"
    dir=$work/$commands
    mkdir -p "$dir"
    program "${targets//::/_}" >"$dir/app.c"
    printf 'cmake_minimum_required(VERSION 3.16)\nproject(app C)\n%s\nadd_executable(app app.c)\ntarget_link_libraries(app PRIVATE %s)\n' \
      "$call" "$targets" >"$dir/CMakeLists.txt"
    { cmake -S "$dir" -B "$dir/build" && cmake --build "$dir/build"; } >"$dir/build.log" 2>&1 ||
      { cat "$dir/build.log"; fail "$file: fails as written: $call"; }
    LD_BIND_NOW=1 "$dir/build/app" >"$dir/run.log" 2>&1 ||
      { cat "$dir/run.log"; fail "$file: the program of this call does not start: $call"; }
    echo "link_lines_test: ok: $(basename "$file"): $call, linking $targets"
  done < <(grep -oE 'find_package\(zel [^)]*\)' "$file" || true)
done
echo "link_lines_test: $commands commands build and start"
