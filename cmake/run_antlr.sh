#!/bin/sh
# Runs the generator and passes on everything it says but its banner, so
# that a warning stands out in a quiet build.
out=$(runantlr "$@" 2>&1)
status=$?
printf '%s\n' "$out" | grep -v -e '^ANTLR Parser Generator' -e '^Running java antlr.Tool' -e '^$' >&2
exit $status
