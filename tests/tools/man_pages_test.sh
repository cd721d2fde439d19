#!/usr/bin/env bash
# man_pages_test.sh BUILD - every program the build installs has a manual
# page in section 1, each library one in section 3, and each page reads
# with `man -l` without a formatter warning, names its program, shows no
# markup left as text (scdoc's underscores in a word, as in W_x_H), and a
# program's page names its --version.
set -euo pipefail
build=$1
prefix=$(mktemp -d "${TMPDIR:-/tmp}/zel-man-XXXXXX")
trap 'rm -rf "$prefix"' EXIT
fail() { echo "man_pages_test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
man=$prefix/share/man
programs=("$prefix"/bin/*)
[ ${#programs[@]} -ge 4 ] || fail "too few programs installed: ${programs[*]}"
pages=()
for program in "${programs[@]}"; do
  pages+=("$man/man1/$(basename "$program").1")
done
pages+=("$man/man3/zel_ui.3" "$man/man3/zel_picc.3")
for page in "${pages[@]}"; do
  [ -f "$page" ] || fail "no manual page $page"
  name=$(basename "$page")
  name=${name%.*}
  rendered=$(MANWIDTH=80 man --warnings -l "$page" 2>"$prefix/warnings") || fail "man cannot read $page"
  [ ! -s "$prefix/warnings" ] || fail "$page: $(cat "$prefix/warnings")"
  grep -q "^NAME" <<<"$rendered" || fail "$page has no NAME section"
  grep -q "^ *$name - " <<<"$rendered" || fail "$page does not name $name"
  leak=$(grep -oE '[[:alnum:]]+_[[:lower:]]_[[:alnum:]]+' <<<"$rendered" | head -1) || true
  [ -z "$leak" ] || fail "$page shows markup as text: $leak"
  case $page in
    */man1/*) grep -q -- "--version" <<<"$rendered" || fail "$page does not name --version" ;;
  esac
done
echo "man_pages_test: ${#pages[@]} pages read"
