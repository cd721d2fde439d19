#!/usr/bin/env bash
# require_all_test.sh SOURCE - a package build never loses a part for want
# of a build dependency: with ZEL_REQUIRE_ALL (as debian/rules configures)
# and one optional dependency hidden at a time, the configuration stops
# and names what is missing; without the option the part is skipped with
# a note; with nothing hidden it goes through. Only configures (a second
# or so each), so it needs no root and no package.
#
# A library is hidden by a pkg-config directory that lacks its .pc file,
# scdoc by keeping CMake from looking in the directories of programs (the
# compilers, the build tool and pkg-config are then named by full path).
set -euo pipefail

src=$(realpath "${1:-.}")
work=$(mktemp -d "${TMPDIR:-/tmp}/zel-require-all-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "require_all_test: $*" >&2; exit 1; }

unset PKG_CONFIG_PATH
pcdirs=$(pkg-config --variable pc_path pkg-config)
tools=(-DCMAKE_C_COMPILER="$(command -v cc)" -DCMAKE_CXX_COMPILER="$(command -v c++)"
       -DCMAKE_MAKE_PROGRAM="$(command -v ninja)" -DPKG_CONFIG_EXECUTABLE="$(command -v pkg-config)")

# pc_without MODULE: a pkg-config search directory with every module but
# MODULE (and nothing left out for "-").
pc_without() {
  local dir=$work/pc-$1 d f
  mkdir -p "$dir"
  for d in ${pcdirs//:/ }; do
    for f in "$d"/*.pc; do
      [ -e "$f" ] && [ "$(basename "$f" .pc)" != "$1" ] && [ ! -e "$dir/$(basename "$f")" ] && ln -s "$f" "$dir/"
    done
  done
  echo "$dir"
}

# CASE|HIDDEN (a pkg-config module, "programs" or -)|REQUIRE_ALL|EXPECTED LINE
# An expected line starting with "!" must not appear, and the
# configuration must then succeed; otherwise it must fail.
cases=0
while IFS='|' read -r name hidden require expected; do
  [ -n "$name" ] || continue
  cases=$((cases + 1))
  args=(-S "$src" -B "$work/$name" -G Ninja -DZEL_BUILD_TESTS=OFF -DZEL_BUILD_BENCH=OFF
        -DZEL_REQUIRE_ALL="$require" "${tools[@]}")
  pcdir=$(pc_without "${hidden}")
  if [ "$hidden" = programs ]; then
    args+=("-DCMAKE_IGNORE_PATH=/usr/local/bin;/usr/bin;/bin")
  elif [ "$hidden" = boost ] || [ "$hidden" = Doxygen ]; then
    args+=(-DCMAKE_DISABLE_FIND_PACKAGE_${hidden^}=TRUE) # a CMake package, not a pkg-config module
  fi
  set +e
  PKG_CONFIG_LIBDIR=$pcdir cmake "${args[@]}" >"$work/$name.log" 2>&1
  rc=$?
  set -e
  # CMake wraps its messages: compare with the white space folded.
  folded=$(tr -s ' \n' '  ' <"$work/$name.log")
  case $expected in
    !*)
      [ $rc -eq 0 ] || { cat "$work/$name.log"; fail "$name: the configuration failed"; }
      ! grep -qF -- "${expected#!}" <<<"$folded" || { cat "$work/$name.log"; fail "$name: says \"${expected#!}\""; } ;;
    *)
      [ $rc -ne 0 ] || { cat "$work/$name.log"; fail "$name: configured although it must refuse"; }
      grep -qF -- "$expected" <<<"$folded" || { cat "$work/$name.log"; fail "$name: no line \"$expected\""; } ;;
  esac
  echo "require_all_test: ok: $name"
done <<'CASES'
complete|-|ON|!Skipping
no-scdoc|programs|ON|scdoc (apt-get install scdoc) is missing, so the manual pages cannot be built, and ZEL_REQUIRE_ALL is on
no-cairo|cairo|ON|cairo, libpng or json-c (libcairo2-dev, libpng-dev, libjson-c-dev) is missing, so the simulators cannot be built
no-libpng|libpng|ON|cairo, libpng or json-c (libcairo2-dev, libpng-dev, libjson-c-dev) is missing, so the simulators cannot be built
no-json-c|json-c|ON|cairo, libpng or json-c (libcairo2-dev, libpng-dev, libjson-c-dev) is missing, so the simulators cannot be built
no-boost|boost|ON|Boost.Beast (libboost-dev) is missing, so zel-terminal cannot be built
no-doxygen|Doxygen|ON|Doxygen (apt-get install doxygen) is missing, so the API reference cannot be built
no-pcsclite|libpcsclite|ON|pcsc-lite (libpcsclite-dev) is missing, so zel-piccd-pcsc cannot be built
CASES

# Without the option the same missing library only skips its part.
PKG_CONFIG_LIBDIR=$(pc_without libpcsclite) cmake -S "$src" -B "$work/skip" -G Ninja \
  -DZEL_BUILD_TESTS=OFF -DZEL_BUILD_BENCH=OFF "${tools[@]}" >"$work/skip.log" 2>&1 ||
  { cat "$work/skip.log"; fail "without ZEL_REQUIRE_ALL a missing pcsc-lite stops the configuration"; }
grep -qF "Skipping zel-piccd-pcsc: pcsc-lite (libpcsclite-dev) is missing" "$work/skip.log" ||
  { cat "$work/skip.log"; fail "no note that zel-piccd-pcsc is skipped"; }
echo "require_all_test: $((cases + 1)) configurations as expected"
