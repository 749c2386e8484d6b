#!/usr/bin/env bash
# Runs the VST3 validator on a bundle and passes only when its one failure is the
# nameless program: the product has a single program whose name is empty.
# Usage: check-validator.sh VALIDATOR BUNDLE [-e]
set -uo pipefail
validator=$1 bundle=$2 mode=${3:-}

report=$("$validator" $mode "$bundle" 2>&1)
status=$?
echo "$report" | grep -E '^(ERROR|Result)' || true

failed_blocks=$(echo "$report" | grep -c '^\[XXXXXXX Failed\]')
errors=$(echo "$report" | grep '^ERROR')
result=$(echo "$report" | grep -E '^Result: [0-9]+ tests passed, [0-9]+ tests failed$')

fail() { echo "validator check: $1" >&2; exit 1; }
[ -n "$result" ] || fail "no result line (did the validator crash? exit $status)"
[ "$status" -ne 0 ] || fail "validator passed everything: the nameless program is no longer reported"
[[ "$result" == *", 1 tests failed" ]] || fail "expected exactly one failed test: $result"
[ "$failed_blocks" -eq 1 ] || fail "expected one failed block, saw $failed_blocks"
[ "$errors" = "ERROR: Programlist 000->Program 000: has no name!!!" ] || fail "unexpected errors: $errors"
echo "validator check: only the nameless program failed (${mode:-basic} mode)"
