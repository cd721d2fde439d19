#!/usr/bin/env bash
# reference_test.sh BUILD SOURCE - the API reference as a reader meets it:
# `man NAME` finds a page for every exported name of both libraries, for
# every constant (through its set's page) and record; every page renders
# without a warning of man or groff; a function's page has its synopsis,
# arguments, return values, blocking and threads; the HTML reference has
# every function.
set -euo pipefail

build=$1 src=$2
pages=$build/man/man3
work=$(mktemp -d "${TMPDIR:-/tmp}/zel-reference-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "reference_test: $*" >&2; exit 1; }

# The pages as installed: one man3 folder.
mkdir -p "$work/man/man3"
cp "$pages"/ui/*.3 "$pages"/picc/*.3 "$pages"/base/*.3 "$work/man/man3/"
export MANPATH=$work/man MANWIDTH=80 LC_ALL=C.UTF-8
unset MAN_KEEP_FORMATTING MANPAGER PAGER

# show NAME: the page `man NAME` shows, or a failure with what man said.
show() {
  man --warnings "$1" >"$work/out" 2>"$work/err" || fail "man $1: $(cat "$work/err")"
  [ ! -s "$work/err" ] || fail "man $1 warns: $(cat "$work/err")"
  cat "$work/out"
}

exported=$(sed -e 's#/\*.*\*/##' "$src"/services/ui/libzel_ui.map "$src"/services/picc/libzel_picc.map |
  sed -n '/global:/,/local:/p' | grep -v 'global:\|local:' | tr -s ' ;\t' '\n\n\n' | grep -v '^$')
count=0
for name in $exported; do
  show "$name" >"$work/page"
  grep -q "^SYNOPSIS" "$work/page" || fail "man $name has no SYNOPSIS"
  count=$((count + 1))
done
for page in "$work"/man/man3/*.3; do
  show "$(basename "$page" .3)" >/dev/null
done

show UI_DisplayText >"$work/page"
for section in NAME LIBRARY SYNOPSIS DESCRIPTION ARGUMENTS "RETURN VALUE" BLOCKING "THREAD SAFETY" "SEE ALSO"; do
  grep -q "^$section" "$work/page" || fail "man UI_DisplayText has no $section"
done
grep -q '#include <UI.h>' "$work/page" || fail "man UI_DisplayText names no header"
# expect NAME TEXT: the page of NAME has a line with TEXT.
expect() {
  show "$1" >"$work/page"
  grep -qF -- "$2" "$work/page" || fail "man $1 has no line with \"$2\""
}
expect PICC_ApduExchange "at most 512 bytes"
expect ERR_UI_NO_DATA "zel_ui_status - Status codes of libzel_ui"
expect ERR_PICC_CRC_ERR "ERR_PICC_CRC_ERR (0x40008u)"
expect UI_Event "uiModule"
expect UI_New "Status UI_New(UI_Client **ui);"

html=$build/reference/html
for name in $exported; do
  grep -qs "$name" "$html"/UI_8h.html "$html"/PICC_8h.html "$html"/LCDLib_8h.html ||
    fail "the HTML reference lacks $name"
done
echo "reference_test: $count exported names and $(ls "$work"/man/man3 | wc -l) pages as expected"
