#!/usr/bin/env bash
# package_test.sh BUILD SOURCE - installs the build into a temporary prefix
# and builds the samples there as an application outside the tree would:
# with find_package(zel) and with pkg-config, and with the link commands
# the README and the libraries' manual pages show. Each program built is
# then loaded with every symbol bound at once (LD_BIND_NOW), which fails if
# a library or a symbol the libraries need is missing; with no daemon
# running a sample must end with its "no UI daemon" message.
set -euo pipefail

source "$(dirname "$0")/isolate.sh"
build=$1
src=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/zel-package-XXXXXX")
prefix=$work/prefix
fail() { echo "package_test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$work/install.log"
libdir=$(dirname "$(find "$prefix" -name libzel_ui.so.1 | head -1)")
[ -n "$libdir" ] || fail "no libzel_ui.so.1 installed"
for lib in ui picc platform; do
  [ "$(readlink "$libdir/libzel_$lib.so")" = "libzel_$lib.so.1" ] || fail "libzel_$lib.so is not a link to the SONAME"
  [ -f "$libdir/libzel_$lib.so.1.0.0" ] || fail "no libzel_$lib.so.1.0.0"
  soname=$(readelf -d "$libdir/libzel_$lib.so.1.0.0" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
  [ "$soname" = "libzel_$lib.so.1" ] || fail "libzel_$lib has SONAME '$soname'"
done
for h in BaseTypes.h UI.h PICC.h; do
  [ -f "$prefix/include/zel/$h" ] || fail "no include/zel/$h"
done
# Nothing private is installed.
[ -z "$(find "$prefix" -name 'UID.h' -o -name 'PICCD.h' -o -name '*_priv.h')" ] || fail "a private header is installed"

# The libraries need no runtime path; the installed programs find them
# from wherever the prefix is, with nothing in the environment.
for lib in ui picc platform; do
  ! readelf -d "$libdir/libzel_$lib.so.1" | grep -qE 'RPATH|RUNPATH' || fail "libzel_$lib carries a runtime path"
done
for program in zel-uisim zel-piccsim zel-simctl zel-sale zel-topup; do
  [ -x "$prefix/bin/$program" ] || fail "no bin/$program installed"
  env -u LD_LIBRARY_PATH LD_BIND_NOW=1 "$prefix/bin/$program" --help >"$work/help.out" 2>&1 ||
    { cat "$work/help.out"; fail "the installed $program does not start"; }
done

echo "== find_package cases"
# What find_package makes of each request: the targets' interface, or the
# reason it refuses. CASE|ARGUMENTS|EXPECTED LINE
mkdir -p "$work/probe"
cat >"$work/probe/CMakeLists.txt" <<'PROBE'
cmake_minimum_required(VERSION 3.16)
project(zel_probe LANGUAGES C)
find_package(zel ${ZEL_ARGS})
foreach(t ui picc platform)
  if(TARGET zel::${t})
    get_target_property(inc zel::${t} INTERFACE_INCLUDE_DIRECTORIES)
    get_target_property(link zel::${t} INTERFACE_LINK_LIBRARIES)
    message(STATUS "zel::${t} include=${inc} link=${link}")
  endif()
endforeach()
PROBE
while IFS='|' read -r name args expected; do
  [ -n "$name" ] || continue
  set +e
  cmake -S "$work/probe" -B "$work/probe/$name" -DCMAKE_PREFIX_PATH="$prefix" "-DZEL_ARGS=$args" \
    >"$work/probe/$name.log" 2>&1
  set -e
  # CMake wraps its messages: compare with the white space folded.
  tr -s ' \n' '  ' <"$work/probe/$name.log" | grep -qF -- "$expected" ||
    { cat "$work/probe/$name.log"; fail "find_package($args): no line \"$expected\""; }
done <<CASES
ui-only|1.0;REQUIRED;COMPONENTS;ui|zel::ui include=$prefix/include/zel link=zel::platform
picc-needs-platform|REQUIRED;COMPONENTS;picc|zel::platform include=$prefix/include/zel link=Threads::Threads
unknown|REQUIRED;COMPONENTS;ui;screen|zel has no component "screen" (its components: ui, picc, platform)
too-new|99;REQUIRED|were considered but not accepted
CASES
rm -f "$prefix/lib/cmake/zel/zel-platform-targets.cmake"
cmake -S "$work/probe" -B "$work/probe/no-platform" -DCMAKE_PREFIX_PATH="$prefix" \
  "-DZEL_ARGS=REQUIRED;COMPONENTS;ui" >"$work/probe/no-platform.log" 2>&1 && fail "ui found without platform"
tr -s ' \n' '  ' <"$work/probe/no-platform.log" |
  grep -qF "zel: the component ui needs platform, which is not installed" ||
  { cat "$work/probe/no-platform.log"; fail "no reason given for a missing platform"; }
cmake --install "$build" --prefix "$prefix" --component platform >/dev/null

echo "== find_package"
# From the samples' installed copy, whose build file finds the sources
# beside itself; the pkg-config build below uses the tree's, one level down.
cmake -S "$prefix/share/zel/examples" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" >"$work/cmake.log" ||
  { cat "$work/cmake.log"; fail "find_package(zel) failed"; }
cmake --build "$work/cmake" >"$work/cmake-build.log" 2>&1 || { cat "$work/cmake-build.log"; fail "the find_package build failed"; }

echo "== pkg-config"
mkdir -p "$work/pc"
pkgdir=$(dirname "$(find "$prefix" -name zel_ui.pc | head -1)")
PKG_CONFIG_PATH=$pkgdir make -s -C "$src/examples/consumer" OUT="$work/pc" WERROR=-Werror >"$work/pc.log" 2>&1 ||
  { cat "$work/pc.log"; fail "the pkg-config build failed"; }
[ "$(PKG_CONFIG_PATH=$pkgdir pkg-config --modversion zel_ui)" = 1.0.0 ] || fail "zel_ui.pc has the wrong version"
# The files name the prefix they were installed under, as absolute paths.
for lib in ui picc platform; do
  [ "$(PKG_CONFIG_PATH=$pkgdir pkg-config --variable=includedir zel_$lib)" = "$prefix/include/zel" ] ||
    fail "zel_$lib.pc: includedir is $(PKG_CONFIG_PATH=$pkgdir pkg-config --variable=includedir zel_$lib)"
done

echo "== the card file of zel-cards(5)"
# The page's example, as a reader would copy it: the installed schema
# accepts it and the installed simulator serves its cards.
sed -n '/^# EXAMPLE/,/^# FILES/p' "$src/docs/man/zel-cards.5.scd" | sed -n '/^```$/,/^```$/p' | sed '1d;$d' \
  >"$work/example-cards.json"
[ -s "$work/example-cards.json" ] || fail "zel-cards(5) shows no example card file"
/usr/bin/python3 -c 'import json, jsonschema, sys; jsonschema.validate(json.load(open(sys.argv[1])), json.load(open(sys.argv[2])))' \
  "$work/example-cards.json" "$prefix/share/zel/card-file.schema.json" ||
  fail "the schema refuses the example of zel-cards(5)"
echo quit | "$prefix/bin/zel-piccsim" --cards "$work/example-cards.json" --stdin >"$work/piccsim.log" 2>&1 ||
  { cat "$work/piccsim.log"; fail "zel-piccsim refuses the example of zel-cards(5)"; }

echo "== the link commands of the README and the manual pages"
# The README installs into /opt/zel; here the prefix is a temporary one.
PKG_CONFIG_PATH=$pkgdir CMAKE_PREFIX_PATH=$prefix LD_LIBRARY_PATH=$libdir \
  bash "$src/tests/integration/link_lines_test.sh" \
  --prefix "/opt/zel=$prefix" "$src/README.md" "$src/docs/man/zel_ui.3.scd" "$src/docs/man/zel_picc.3.scd"

for program in "$work/cmake/sale" "$work/cmake/topup" "$work/pc/sale" "$work/pc/topup"; do
  set +e
  output=$(LD_BIND_NOW=1 LD_LIBRARY_PATH="$libdir" "$program" 2>&1)
  rc=$?
  set -e
  [ $rc -eq 2 ] || fail "$program ended with $rc: $output"
  case $output in
    *"zel-uisim"*) ;;
    *) fail "$program: $output" ;;
  esac
done
rm -rf "$work"
echo "package_test: both builds link and load"
