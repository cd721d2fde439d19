#!/usr/bin/env bash
# scripts/stack-usage.sh [--all] [host] [armhf]
#
# The stack each exported function of libzel_ui and libzel_picc needs,
# from the compiler's own figures, on the host and on armhf (both by
# default).
#
# Method. Each library is built as it ships (RelWithDebInfo), in a build
# directory of its own (build/stack-host, build/stack-armhf), with
# -fcallgraph-info=su added to -fstack-usage. For every function GCC then
# writes its frame size into the .su file beside the object and the same
# figure, with every call the function makes, into a .ci file. A
# function's need is its own frame plus the largest need among the
# library functions it calls, followed down the call graph; calls that
# leave the library (libc: mq_send, syslog, memcpy...; the platform:
# LogError, CEvent_*) count nothing, nor do calls through a pointer (the
# PICC callbacks), and a call cycle would be reported. A frame GCC marks
# "dynamic" without "bounded" (alloca, a variable-length array) has no
# upper bound and is reported too.
#
# Each function is held to a budget: a UI operation to its two records
# (the 4068-byte command and the answer, received straight into a record
# of the queue's 4096-byte message size) and 1 KiB of frames (the
# exchange's cancellation cleanup holds a jump buffer, 256 bytes on armhf,
# and the look at the daemon's queue a stat record, 144 bytes on x86_64),
# 9 KiB; the two signature data operations to that and their 4096-byte
# bounce buffer, 13 KiB; a PICC operation to its two records (548 + 640)
# and 1 KiB, 2.2 KiB. The
# output is Markdown: per architecture and library the largest function
# of each budget and every function over its budget; --all lists every
# function.
# Exit status 1 when a function is over its budget or unbounded.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source "$root/scripts/configure.sh"

all=0
arches=()
for a in "$@"; do
  case $a in
    --all) all=1 ;;
    host|armhf) arches+=("$a") ;;
    *) echo "usage: $0 [--all] [host] [armhf]" >&2; exit 2 ;;
  esac
done
[ ${#arches[@]} -eq 0 ] && arches=(host armhf)

build() {
  local arch=$1 dir=build/stack-$1 extra=()
  [ "$arch" = armhf ] && extra=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/armhf-toolchain.cmake")
  configure "$dir" "${extra[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZEL_SANITIZE=OFF -DZEL_BUILD_TESTS=OFF -DZEL_BUILD_BENCH=OFF \
    -DCMAKE_CXX_FLAGS=-fcallgraph-info=su >/dev/null &&
    cmake --build "$dir" -j "$(nproc)" --target zel_ui zel_picc >/dev/null
}

# exported LIB: the function names of the library's version script.
exported() {
  sed -e 's#/\*.*\*/##' -e '/global:/,/local:/!d' -e '/global:\|local:/d' \
    "services/$1/libzel_$1.map" | tr ';' '\n' | tr -d ' \t' | sed '/^$/d'
}

# report ARCH LIB: the table of one library on one architecture.
report() {
  local arch=$1 lib=$2 objdir=build/stack-$1/services/$2/CMakeFiles/zel_$2.dir
  # The library's own sources and the transport core compiled into it.
  local cifiles=("$objdir"/src/*.ci)
  cifiles+=(build/stack-$1/services/core/CMakeFiles/zel_core.dir/*.ci)
  if [ ! -f "${cifiles[0]}" ]; then
    echo "no call graph files in $objdir" >&2
    return 1
  fi
  exported "$lib" | awk -v lib="$lib" -v arch="$arch" -v all="$all" '
    # The exported names come first on standard input, then the .ci files.
    FILENAME == "-" { want[$1] = 1; next }
    /^node:/ {
      t = quoted($0, "title: \"")
      if (index($0, " bytes (") == 0) next   # a function of another object
      l = quoted($0, "label: \"")
      split(l, part, /\\n/)
      name[t] = part[1]
      split(part[3], f, " ")
      frame[t] = f[1] + 0
      if (part[3] ~ /dynamic/ && part[3] !~ /bounded/)
        unbounded[t] = 1
      next
    }
    /^edge:/ {
      s = quoted($0, "sourcename: \""); d = quoted($0, "targetname: \"")
      calls[s] = calls[s] SUBSEP d
      next
    }
    function quoted(line, key,   at, rest) {
      at = index(line, key)
      if (at == 0) return ""
      rest = substr(line, at + length(key))
      return substr(rest, 1, index(rest, "\"") - 1)
    }
    # A complete-object constructor or destructor (C1, D1) is an alias of
    # the base-object one (C2, D2) that GCC writes out.
    function defined(t,   u) {
      if (t in frame) return t
      u = t; sub(/C1E/, "C2E", u); sub(/D1E/, "D2E", u)
      return (u in frame) ? u : ""
    }
    function need(t,   n, i, c, w, best, via, callee) {
      if (t in memo) return memo[t]
      if (t in active) { cycle[t] = 1; return 0 }
      active[t] = 1
      best = 0; via = ""
      n = split(calls[t], callee, SUBSEP)
      for (i = 2; i <= n; i++) {
        c = defined(callee[i])
        if (c == "") continue
        w = need(c)
        if (w > best) { best = w; via = c }
      }
      delete active[t]
      next_on_path[t] = via
      memo[t] = frame[t] + best
      return memo[t]
    }
    function budget(t) {
      if (lib == "picc") return 2212                 # 548 + 640 + 1024
      if (t == "UI_SignatureCapture" || t == "UI_SignatureCaptureGetData")
        return 13284                                 # 4068 + 4096 + 4096 + 1024
      return 9188                                    # 4068 + 4096 + 1024
    }
    # "Status ui::Request::exchange(const ui::Checks&)" -> "ui::Request::exchange";
    # a clone GCC split off (".part.0") has no usable label, only its title.
    function short(t,   label) {
      label = name[t]
      sub(/\(.*/, "", label)
      sub(/.* /, "", label)
      if (label !~ /^[A-Za-z_{]/) {
        label = t
        sub(/.*:/, "", label)
      }
      return label
    }
    function path(t,   p) {
      p = t
      for (t = next_on_path[t]; t != ""; t = next_on_path[t])
        p = p " > " short(t)
      return p
    }
    END {
      # The largest function of each budget: UI operations and the
      # signature data operations are reported apart.
      for (t in want) {
        if (!(t in frame)) continue
        need(t)
        b = budget(t)
        if (!(b in top) || memo[t] > memo[top[b]]) top[b] = t
        rows++
      }
      for (b in top) largest[top[b]] = 1
      printf "\n#### %s, libzel_%s: %d exported functions\n\n", arch, lib, rows
      printf "| Function | Own frame | With callees | Budget | Deepest path |\n|---|---:|---:|---:|---|\n"
      fflush()
      over = 0
      for (t in want) {
        if (!(t in frame)) continue
        bad = memo[t] > budget(t) || (t in unbounded) || (t in cycle)
        if (bad) over++
        if (all || bad || (t in largest))
          printf "| %s%s | %d | %d | %d | %s |\n", t,
                 bad ? " (over)" : ((t in largest) ? " (largest)" : ""),
                 frame[t], memo[t], budget(t), path(t) | "sort"
      }
      close("sort")
      if (over == 0) printf "\nNone over its budget.\n"
      exit over > 0
    }
  ' - "${cifiles[@]}"
}

status=0
for arch in "${arches[@]}"; do
  if ! build "$arch"; then
    echo "stack-usage: the $arch build failed" >&2
    status=1
    continue
  fi
  echo
  echo "### Stack use, $arch"
  for lib in ui picc; do
    report "$arch" "$lib" || status=1
  done
done
exit $status
