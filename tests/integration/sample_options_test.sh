#!/usr/bin/env bash
# sample_options_test.sh BUILD - the samples' command lines: every refused
# option ends the program with status 2 and one line that names the
# option, the value and the reason; --help prints the usage and ends with
# 0; an accepted command line goes on to look for the daemons (none run
# here, so it ends with its "no UI daemon" message). Needs no daemon.
set -uo pipefail

source "$(dirname "$0")/isolate.sh"

build=$1
failures=0

# PROGRAM|ARGUMENTS (split on spaces; '' is an empty value)|STATUS|THE LINE
while IFS='|' read -r program args status expected; do
  [ -n "$program" ] || continue
  eval "argv=($args)"
  output=$("$build/examples/$program" "${argv[@]}" 2>&1)
  rc=$?
  lines=$(printf '%s\n' "$output" | wc -l)
  if [ "$rc" != "$status" ] || [[ $output != *"$expected"* ]] || { [ "$status" = 2 ] && [ "$lines" != 1 ]; }; then
    echo "FAIL $program $args: exit $rc (want $status), output:"
    printf '%s\n' "$output" | sed 's/^/    /'
    echo "    wanted one line with: $expected"
    failures=$((failures + 1))
  fi
done <<'CASES'
zel-sale|--help|0|usage: zel-sale [--amount 12.50]
zel-sale|-h|0|usage: zel-sale
zel-sale|--amount abc|2|zel-sale: --amount 'abc': not an amount: digits and at most one decimal point, such as 12.50
zel-sale|--amount -5|2|--amount '-5': not an amount
zel-sale|--amount +5|2|--amount '+5': not an amount
zel-sale|--amount 1e3|2|--amount '1e3': not an amount
zel-sale|--amount 1.2.3|2|--amount '1.2.3': not an amount
zel-sale|--amount ' 5'|2|--amount ' 5': not an amount
zel-sale|--amount 12.345|2|--amount '12.345': EUR has 2 decimals
zel-sale|--currency JPY --amount 5.5|2|--amount '5.5': JPY has 0 decimals
zel-sale|--amount ''|2|--amount '': empty
zel-sale|--amount 12.|2|--amount '12.': a decimal point needs digits on both sides
zel-sale|--amount .5|2|--amount '.5': a decimal point needs digits on both sides
zel-sale|--amount 0.00|2|--amount '0.00': must be more than zero
zel-sale|--amount 1000000|2|--amount '1000000': too large
zel-sale|--currency eur|2|--currency 'eur': not a currency code
zel-sale|--currency EURO|2|--currency 'EURO': not a currency code
zel-sale|--poll-timeout 0|2|--poll-timeout '0': a whole number of seconds from 1 to 300
zel-sale|--poll-timeout 301|2|--poll-timeout '301'
zel-sale|--poll-timeout 5s|2|--poll-timeout '5s'
zel-sale|--signature ''|2|--signature '': empty
zel-sale|--amount|2|zel-sale: --amount needs a value
zel-sale|--colour red|2|zel-sale: unknown option '--colour'
zel-sale|--amount 999999.99 --currency EUR|2|no UI daemon
zel-sale|--amount 0007.5|2|no UI daemon
zel-sale|--currency KWD --amount 1.234 --poll-timeout 300|2|no UI daemon
zel-topup|--help|0|usage: zel-topup [--amount CENTS]
zel-topup|--amount abc|2|zel-topup: --amount 'abc': a whole number of cents from 1 to 1000000
zel-topup|--amount -5|2|--amount '-5': a whole number of cents
zel-topup|--amount 1e3|2|--amount '1e3': a whole number of cents
zel-topup|--amount 5.00|2|--amount '5.00': a whole number of cents
zel-topup|--amount 0|2|--amount '0': a whole number of cents
zel-topup|--amount 1000001|2|--amount '1000001': a whole number of cents
zel-topup|--amount 99999999999999999999|2|--amount '99999999999999999999'
zel-topup|--amount ''|2|--amount '': a whole number of cents
zel-topup|--amount|2|zel-topup: --amount needs a value
zel-topup|500|2|zel-topup: unknown option '500'
zel-topup|--amount 1000000|2|start zel-uisim and zel-piccsim first
CASES

if [ "$failures" -ne 0 ]; then
  echo "sample_options_test: $failures cases failed"
  exit 1
fi
echo "sample_options_test: every case passed"
