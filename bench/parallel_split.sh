#!/usr/bin/env bash
# The split run of docs/collections.md, checked: a collection's list cut into blocks by
# GNU parallel, each block listed by an arcscan of its own (processes on
# this machine, and workers reached through --sshlogin, here the local
# machine ":"), the outputs merged as JSON Lines in the list's order and the
# summary made again by summary.jq; all of it held to one arcscan over the
# same list, byte for byte. Not part of ctest (it needs GNU parallel and jq).
#
# Usage: bench/parallel_split.sh [ARCSCAN [DIRECTORY [BLOCK]]]
#   defaults: build/arcscan, tests/fixtures, 2k (small blocks: many jobs)
set -euo pipefail
bench=$(cd "$(dirname "$0")" && pwd)
arcscan=$(realpath "${1:-$bench/../build/arcscan}")
directory=${2:-$bench/../tests/fixtures}
block=${3:-2k}
for tool in parallel jq; do
    command -v "$tool" >/dev/null || { echo "parallel_split.sh: $tool is not installed" >&2; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$directory"
find . -type f -print0 | sort -z > "$work/list"
names=$(tr -cd '\0' < "$work/list" | wc -c)

# One arcscan over the whole list (status 1 when some archive is damaged).
status=0
arcscan_one=("$arcscan" --json -q -0 --files-from -)
"${arcscan_one[@]}" < "$work/list" > "$work/one.jsonl" 2> "$work/one.err" || status=$?
[ "$status" -le 1 ] || { echo "arcscan failed: $status" >&2; exit 1; }

failed=0
for workers in "-j 4" "--sshlogin 4/:"; do
    # That page's command: each job an arcscan of one worker, the blocks
    # cut at NUL bytes, the outputs kept in the list's order (-k).
    # shellcheck disable=SC2086
    parallel --pipe -k --recend '\0' --block "$block" $workers \
        "$arcscan" -j 1 --json -q -0 --files-from - < "$work/list" 2> "$work/split.err" |
        grep -v '^{"type":"summary"' > "$work/records.jsonl" || true
    jobs=$(parallel --pipe -k --recend '\0' --block "$block" $workers 'wc -c' < "$work/list" | wc -l)
    jq -n -c -f "$bench/summary.jq" "$work/records.jsonl" > "$work/summary.jsonl"
    cat "$work/records.jsonl" "$work/summary.jsonl" > "$work/merged.jsonl"
    if cmp -s "$work/one.jsonl" "$work/merged.jsonl" && cmp -s <(sort "$work/one.err") <(sort "$work/split.err"); then
        echo "parallel $workers: $names names in $jobs jobs, merged output equal to one arcscan's ($(wc -l < "$work/merged.jsonl") lines)"
    else
        echo "parallel $workers: the merged output differs from one arcscan's" >&2
        diff "$work/one.jsonl" "$work/merged.jsonl" | head -20 >&2 || true
        diff <(sort "$work/one.err") <(sort "$work/split.err") | head -20 >&2 || true
        failed=1
    fi
done
exit $failed
