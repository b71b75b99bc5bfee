#!/bin/sh
# Runs the generator on one grammar and passes on everything it says but its
# banner, so that a warning stands out in a quiet build.
#
#   run_antlr.sh OUTPUT_DIR GRAMMAR OUTPUT...
#
# The generator's launcher splits its arguments at blanks, so it is given
# only a file name without a folder: the grammar is copied into OUTPUT_DIR
# and generated there.  It also succeeds when it writes nothing; every
# OUTPUT must be written anew, or the run fails naming the grammar.
set -u
out_dir=$1 grammar=$2
shift 2
if [ ! -f "$grammar" ]; then
    echo "run_antlr: no grammar $grammar" >&2
    exit 1
fi
name=$(basename "$grammar")
cd "$out_dir" || exit 1
[ "$grammar" -ef "./$name" ] || cp "$grammar" "./$name" || exit 1
for f in "$@"; do rm -f "$f"; done
said=$(runantlr "$name" 2>&1)
status=$?
printf '%s\n' "$said" | grep -v -e '^ANTLR Parser Generator' -e '^Running java antlr.Tool' -e '^$' >&2
[ "$status" -eq 0 ] || exit "$status"
for f in "$@"; do
    if [ ! -f "$f" ]; then
        echo "run_antlr: generating from $grammar wrote no $f" >&2
        exit 1
    fi
done
