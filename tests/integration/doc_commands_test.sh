#!/usr/bin/env bash
# doc_commands_test.sh SOURCE BUILD - runs every shell command that
# docs/TESTING.md, docs/SIMULATOR.md's section on PC/SC and the README's
# tools section show (the indented command blocks; the lines of output
# they show are told apart by their first word) as a reader would type
# them, against the build BUILD, whose programs stand for the installed
# ones on PATH. Each command has a row in the case table below that sets
# the scene it needs (simulators up, a card in the field, pcscd with
# vpcd's reader, the files it names) and checks what it gives; a command
# of the docs without a row fails the test.
#   - apt lines are checked, not run: every package they name must be one
#     of the project's or one that apt knows; the project's packages are
#     installed in throwaway roots only (deb_test.sh, scripts/oci/).
#   - the image, package and several-hosts commands are run by the test
#     command's own steps (scripts/oci/test.sh, scripts/hosts/test.sh,
#     the package stage); their rows say which.
# Runs in mount, IPC and network namespaces of its own (root): /tmp is its
# own there, so the docs' /tmp/ui.sock and the daemons' fixed queue names
# meet nothing of the machine's, and pcscd's socket and vpcd's port are
# its own. Exits 77 (skipped) without root.
set -euo pipefail

src=$(realpath "$1")
build=$(realpath "$2")
fail() { echo "doc_commands_test: $*" >&2; exit 1; }
if [ "$(id -u)" -ne 0 ]; then
  echo "doc_commands_test: skipped: needs root (namespaces of its own, pcscd)"
  exit 77
fi
if [ -z "${ZEL_DOC_TEST_NS:-}" ]; then
  exec env ZEL_DOC_TEST_NS=1 unshare --mount --ipc --net --propagation private bash "$0" "$@"
fi
ip link set lo up
mount -t tmpfs -o mode=1777 tmpfs /tmp
mkdir -p /run/pcscd
mount -t tmpfs -o mode=0755 tmpfs /run/pcscd
# `service pcscd start` starts the daemon here, by its init script, not
# the machine's pcscd through systemd: systemd is hidden from it.
[ ! -d /run/systemd/system ] || mount -t tmpfs tmpfs /run/systemd

work=$src/build/doc-commands
rm -rf "$work"
mkdir -p "$work"
# until_ok SECONDS COMMAND...: runs COMMAND every 0.1 s until it succeeds.
until_ok() {
  local tries=$(($1 * 10))
  shift
  for _ in $(seq "$tries"); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}

pids=()
card=
# stop_sims: the programs the test started; stop_all: pcscd too.
stop_sims() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  pids=()
  card=
  rm -f /tmp/*.sock
}
stop_all() {
  stop_sims
  local pcscd
  if [ -f /run/pcscd/pcscd.pid ]; then
    pcscd=$(tr -dc 0-9 </run/pcscd/pcscd.pid)
    if [ -n "$pcscd" ]; then
      kill -TERM "$pcscd" 2>/dev/null || true
      until_ok 5 sh -c "! kill -0 $pcscd" || true
    fi
    rm -f /run/pcscd/pcscd.pid
  fi
}
trap stop_all EXIT

# The programs of the build under their installed names, Debian's python3
# first (not another interpreter that PATH may hold), and the bindings
# installed from the build into a prefix of the test, so that their pytest
# plugin registers itself as the package's does; they load the build's
# libraries (ZEL_BUILD_DIR) and the tree's desk cards, which zel-sim
# installs (ZEL_CARDS).
export PATH=$build/sim:$build/tools:$build/examples:/usr/sbin:/usr/bin:/sbin:/bin
cmake --install "$build" --prefix "$work/prefix" --component python >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "the bindings do not install from $build"; }
site=$(dirname "$(find "$work/prefix" -name pytest_plugin.py -path '*/zel/*' | head -1)")
[ -d "$site" ] || fail "no bindings installed from $build"
export ZEL_BUILD_DIR=$build PYTHONPATH=${site%/zel} ZEL_CARDS=$src/examples/cards/desk-cards.json
# sudo: the test runs as root.
sudo() { "$@"; }
export -f sudo

# The README's and the PC/SC section's paths name a build at build/ beside
# the samples' card files, as a reader's tree has them.
tree=$work/tree
mkdir -p "$tree"
ln -s "$build" "$tree/build"
ln -s "$src/examples" "$tree/examples"

# ---- the commands of the docs -------------------------------------------
# extract FILE [HEADING]: the command lines of FILE's indented blocks (of
# the section HEADING only, when given), continuation lines joined.
extract() {
  python3 - "$@" <<'PY'
import re, sys
path, heading = sys.argv[1], (sys.argv[2] if len(sys.argv) > 2 else None)
lines = open(path).read().split("\n")
if heading:
    start = lines.index(heading)
    level = len(heading) - len(heading.lstrip("#"))
    end = next((i for i in range(start + 1, len(lines))
                if re.match(r"#{1,%d} " % level, lines[i])), len(lines))
    lines = lines[start + 1:end]
fence, blank, block, pending = False, True, False, ""
command = re.compile(r"(sudo|cmake|python3|scripts/|podman|awk|unshare|pcsc_scan|zel-|build/|venv/)")
for line in lines:
    if line.startswith("```"):
        fence = not fence
        continue
    if fence:
        continue
    if line.startswith("    ") and (blank or block):
        block = True
        text = pending + line[4:].strip() if pending else line[4:]
        if text.endswith("\\"):
            pending = text[:-1].rstrip() + " "
            continue
        pending = ""
        if command.match(text):
            print(text)
    else:
        block = False
    blank = not line.strip()
PY
}

# fenced FILE LANGUAGE N: the Nth fenced block of LANGUAGE in FILE.
fenced() {
  awk -v lang="$2" -v n="$3" '
    $0 == "```" lang { seen++; if (seen == n) { on = 1; next } }
    on && /^```/ { exit }
    on { print }' "$1"
}

# as_written DIR LINE: runs LINE in bash in DIR, output to the log.
log=$work/commands.log
as_written() { (cd "$1" && bash -c "$2") >>"$log" 2>&1; }

# packages LINE: every package an apt line names is the project's or
# known to apt.
packages() {
  local p ours
  ours=$(sed -n 's/^Package: //p' "$src/debian/control")
  for p in $(sed -E 's/.*apt(-get)? install( -y)? //; s/#.*//' <<<"$1"); do
    grep -qx "$p" <<<"$ours" || apt-cache show "$p" >/dev/null 2>&1 ||
      fail "no package $p: $1"
  done
}

# simulators: a UI and a PICC simulator with the desk cards, worked
# through /tmp/ui.sock and /tmp/picc.sock.
simulators() {
  zel-uisim --force --control /tmp/ui.sock 2>>"$work/uisim.log" &
  pids+=($!)
  zel-piccsim --force --cards "$src/examples/cards/desk-cards.json" --control /tmp/picc.sock \
    2>>"$work/piccsim.log" &
  pids+=($!)
  until_ok 5 zel-simctl /tmp/ui.sock help && until_ok 5 zel-simctl /tmp/picc.sock cards ||
    fail "the simulators did not start"
}

# card_on_reader: a simulator in an IPC namespace of its own as the card
# on vpcd's reader (which pcscd has from vsmartcard-vpcd's configuration),
# worked through /tmp/card.sock: the stand-in for a real card on a USB
# reader.
card_on_reader() {
  [ -e /usr/lib/pcsc/drivers/serial/libifdvpcd.so ] || fail "no vpcd driver (vsmartcard-vpcd)"
  unshare --ipc zel-piccsim --force --cards "$src/examples/cards/desk-cards.json" \
    --control /tmp/card.sock --vpcd 127.0.0.1:35963 2>>"$work/card.log" &
  card=$!
  pids+=("$card")
  until_ok 5 zel-simctl /tmp/card.sock cards || fail "the card's simulator did not start"
}

# background LINE: starts LINE (which ends in &) in the tree as written,
# as a program of the test.
background() {
  (cd "$tree" && exec bash -c "exec ${1%%&*}") >>"$log" 2>&1 &
  pids+=($!)
}

# sale LINE: the sale of LINE in the background while the cardholder
# takes the card away once it is approved and the sale then waits for the
# signature.
sale() {
  (cd "$tree" && bash -c "$1") >"$work/sale.out" 2>&1 &
  sale=$!
  until_ok 30 sh -c "zel-simctl /tmp/ui.sock screen | grep -q Approved" ||
    fail "the sale was not approved: $(cat "$work/sale.out")"
  zel-simctl /tmp/card.sock remove >/dev/null
  zel-simctl /tmp/ui.sock wait signature 30s >/dev/null || fail "the sale asked for no signature"
}
sale_approved() {
  wait "$sale" || fail "the sale failed: $(cat "$work/sale.out")"
  grep -q '^SALE APPROVED 12.50 EUR' "$work/sale.out" || fail "no approved sale: $(cat "$work/sale.out")"
}

# picc_daemon: waits until zel-piccd-pcsc serves vpcd's reader.
picc_daemon() {
  until_ok 10 sh -c "zel-picc scan --count 1 --poll 1 >/dev/null 2>&1" ||
    fail "zel-piccd-pcsc serves no card: $(tail -5 "$log")"
}

ran=0
run_line() {
  local line=$1
  echo "\$ $line" >>"$log"
  case $line in
    # ---- docs/TESTING.md
    "sudo apt install python3-zel zel-sim zel-tools zel-examples python3-pytest python3-pytest-xdist")
      packages "$line" ;;
    "cmake -S . -B build/python -DZEL_BUILD_TESTS=OFF && cmake --build build/python -j")
      # The python stage has made this build: configured again, it is
      # current.
      as_written "$src" "$line" || fail "fails as written: $line" ;;
    "python3 -m pytest examples/python --zel-build build/python")
      as_written "$src" "$line -p no:cacheprovider -q" || fail "fails as written: $line" ;;
    "python3 -m venv --system-site-packages venv"*)
      # The wheel route, in a folder whose build/python is the build, and
      # without the prefix's zel on PYTHONPATH: pip would take it for the
      # wheel's and install nothing.
      mkdir -p "$work/wheel/build"
      ln -sfn "$build" "$work/wheel/build/python"
      ln -sfn "$src/examples" "$work/wheel/examples"
      as_written "$work/wheel" "$line" || fail "fails as written: $line" ;;
    "venv/bin/pip install --no-index build/python/python/dist/zel-*.whl")
      (cd "$work/wheel" && env -u PYTHONPATH bash -c "$line") >>"$log" 2>&1 || fail "fails as written: $line" ;;
    "venv/bin/python -m pytest examples/python --zel-build build/python")
      (cd "$work/wheel" && env -u PYTHONPATH bash -c "$line -p no:cacheprovider -q") >>"$log" 2>&1 ||
        fail "fails as written: $line"
      grep -q "wheel/venv/lib/python3[.0-9]*/site-packages/zel" <(cd "$work/wheel" &&
        env -u PYTHONPATH venv/bin/python -c 'import zel; print(zel.__file__)') ||
        fail "the venv's pytest did not use the wheel's zel" ;;
    "python3 -m pytest test_sale.py")
      mkdir -p "$work/first"
      fenced "$src/docs/TESTING.md" python 1 >"$work/first/test_sale.py"
      as_written "$work/first" "$line -p no:cacheprovider -q" || fail "the first test fails as written" ;;
    "python3 -m zel.record session.json > test_session.py")
      mkdir -p "$work/record"
      fenced "$src/docs/TESTING.md" json 1 >"$work/record/session.json"
      as_written "$work/record" "$line" || fail "fails as written: $line"
      python3 -m py_compile "$work/record/test_session.py" || fail "zel.record wrote no Python" ;;
    "python3 -m pytest test_recorded_session.py"*)
      # The test the page downloads is the one zel.record writes.
      cp "$work/record/test_session.py" "$work/record/test_recorded_session.py"
      as_written "$work/record" "$line -p no:cacheprovider -q" || fail "the recorded test fails as written" ;;
    "scripts/package.sh amd64")
      echo "(run by the package stage, with --lintian)" >>"$log" ;;
    "scripts/oci/image.sh --save build/oci/zel-ci.tar" | "podman run --rm --ulimit host "*)
      echo "(run by scripts/oci/test.sh)" >>"$log" ;;
    "python3 -m pytest -d --rsyncdir tests --tx 8*ssh=ci@host-a"*)
      echo "(run by scripts/hosts/test.sh, on a second host of its own)" >>"$log" ;;
    "python3 -m pytest --collect-only -q tests | grep '::' >all-tests.txt")
      mkdir -p "$work/shard"
      cp -r "$src/examples/python" "$work/shard/tests"
      as_written "$work/shard" "$line" || fail "fails as written: $line"
      [ -s "$work/shard/all-tests.txt" ] || fail "no tests collected: $line" ;;
    "awk -v n="*)
      local k
      for k in 1 2 3; do
        (export CI_NODE_TOTAL=3 CI_NODE_INDEX=$k && as_written "$work/shard" "$line" &&
          mv "$work/shard/my-tests.txt" "$work/shard/shard-$k.txt") || fail "fails as written: $line"
      done
      # Three shards: every test in exactly one.
      diff <(sort "$work/shard/all-tests.txt") <(cat "$work/shard"/shard-*.txt | sort) >&2 ||
        fail "the shards are not the suite, each test once" ;;
    "python3 -m pytest -n 4 --junitxml"*)
      for k in 1 2 3; do
        cp "$work/shard/shard-$k.txt" "$work/shard/my-tests.txt"
        (export CI_NODE_TOTAL=3 CI_NODE_INDEX=$k && as_written "$work/shard" "$line -p no:cacheprovider -q") ||
          fail "shard $k fails as written: $line"
      done
      [ "$(cat "$work"/shard/reports/junit-*.xml | grep -o 'testcase ' | wc -l)" -eq "$(wc -l <"$work/shard/all-tests.txt")" ] ||
        fail "the shards' reports do not hold every test once" ;;

    # ---- the README's tools section
    "zel-trace -- ./my-application"*)
      simulators
      printf '#!/bin/sh\nexec zel-ui info\n' >"$tree/my-application"
      chmod +x "$tree/my-application"
      as_written "$tree" "$line" || fail "fails as written: $line"
      grep -q 'UID_CMD_TYPE' "$log" || fail "zel-trace showed no exchange: $line" ;;
    "zel-picc scan --aid A0000000031010"*)
      zel-simctl /tmp/picc.sock present visa >/dev/null
      # It follows the cards until interrupted.
      seen=$(wc -l <"$log")
      as_written "$tree" "timeout -s INT 3 $line" || [ $? -eq 124 ] || fail "fails as written: $line"
      tail -n +"$seen" "$log" | grep -q 'select A0000000031010: .*9000' || fail "the card's application was not selected: $line"
      zel-simctl /tmp/picc.sock remove >/dev/null ;;
    "zel-picc mifare --keys FILE dump")
      printf 'A0A1A2A3A4A5\n' >"$tree/FILE"
      zel-simctl /tmp/picc.sock present transit >/dev/null
      as_written "$tree" "$line" || fail "fails as written: $line"
      zel-simctl /tmp/picc.sock remove >/dev/null ;;
    "zel-ui info")
      as_written "$tree" "$line" || fail "fails as written: $line"
      stop_all ;;

    # ---- PC/SC: the README's sale on a real reader, vpcd's card standing
    # for the real one; the simulator's sections
    "sudo apt install pcscd libccid"* | "sudo apt install pcscd vsmartcard-vpcd pcsc-tools")
      packages "$line" ;;
    "sudo service pcscd start"*)
      as_written "$tree" "$line" || fail "fails as written: $line"
      until_ok 5 test -S /run/pcscd/pcscd.comm || fail "pcscd did not start: $line" ;;
    "build/sim/zel-uisim --control /tmp/ui.sock &"* | "zel-uisim --control /tmp/ui.sock &"*)
      background "$line"
      until_ok 5 zel-simctl /tmp/ui.sock help || fail "fails as written: $line" ;;
    "build/sim/zel-piccd-pcsc &"* | "zel-piccd-pcsc &"* | "zel-piccd-pcsc --reader \"Virtual PCD\" &"*)
      if [ -z "$card" ]; then
        card_on_reader
        zel-simctl /tmp/card.sock present visa >/dev/null
      fi
      background "$line"
      picc_daemon ;;
    "build/examples/zel-sale --amount 12.50 --currency EUR"*)
      sale "$line" ;;
    "build/sim/zel-simctl /tmp/ui.sock sign"*)
      as_written "$tree" "$line" || fail "fails as written: $line"
      sale_approved ;;
    "zel-sale --amount 12.50 --currency EUR"*)
      # This block shows no signature: the cardholder signs.
      sale "$line"
      zel-simctl /tmp/ui.sock sign >/dev/null
      sale_approved ;;
    "build/tools/zel-picc scan"* | "zel-picc scan "*"# or apdu, or mifare dump")
      zel-simctl /tmp/card.sock present visa >/dev/null
      seen=$(wc -l <"$log")
      as_written "$tree" "timeout -s INT 4 $line" || [ $? -eq 124 ] || fail "fails as written: $line"
      tail -n +"$seen" "$log" | grep -q '^[0-9:.]* arrived: ' || fail "no card seen: $line"
      stop_all ;;
    "zel-piccsim --cards examples/cards/desk-cards.json --control /tmp/picc.sock --vpcd 127.0.0.1:35963 &")
      background "$line"
      until_ok 5 zel-simctl /tmp/picc.sock cards || fail "fails as written: $line" ;;
    "zel-simctl /tmp/picc.sock present transit" | "zel-simctl /tmp/card.sock present visa")
      as_written "$tree" "$line" || fail "fails as written: $line" ;;
    "pcsc_scan -c")
      # It follows the reader until interrupted.
      until_ok 10 sh -c "cd '$tree' && timeout 3 $line 2>&1 | grep -q '3B 8F 80 01'" ||
        fail "pcsc_scan did not show the simulator's card: $line"
      stop_sims ;;
    "unshare -r -i zel-piccsim --cards examples/cards/desk-cards.json --control /tmp/card.sock --vpcd 127.0.0.1:35963 &")
      background "$line"
      card=${pids[-1]}
      until_ok 5 zel-simctl /tmp/card.sock cards || fail "fails as written: $line" ;;
    "zel-picc scan --count 1 --poll 5"*)
      as_written "$tree" "$line" || fail "fails as written: $line"
      stop_all ;;
    *)
      fail "a command of the docs that this test does not run (add its row): $line" ;;
  esac
  ran=$((ran + 1))
  echo "doc_commands_test: ok: $line"
}

run_file() {
  local line
  while IFS= read -r line; do
    run_line "$line"
  done < <(extract "$@")
}
run_file "$src/docs/TESTING.md"
run_file "$src/README.md" "## Tools"
run_file "$src/docs/SIMULATOR.md" "## Real cards and PC/SC tools"
echo "doc_commands_test: $ran commands of the docs run as written (log $log)"
