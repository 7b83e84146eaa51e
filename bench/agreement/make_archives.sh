#!/usr/bin/env bash
# Makes the archives that bench/agreement.py mutates beside the test
# fixtures: small archives from the real archivers, with fixed contents and
# times, so that every kind's usual layouts are there (several members,
# compressed and stored, directories, comments, arj's extended headers,
# every LZH header level). ARJ stores the time the archive was made, so its
# archives differ from run to run in those bytes; the ones committed here are
# the ones the figures in bench/README.md were measured on.
#
# Usage: bench/agreement/make_archives.sh     (needs zip, arj, arc, jlha)
set -euo pipefail

export TZ=UTC LC_ALL=C
OUT="$(cd "$(dirname "$0")" && pwd)/archives"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$OUT"
STAMP='2024-03-15 10:20:30'

for tool in zip arj arc jlha; do
    command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done

put_file() {
    mkdir -p "$(dirname "$1")"
    printf '%s' "$2" >"$1"
    touch -d "$STAMP" "$1"
}

cd "$WORK"
TEXT="$(for i in $(seq 1 40); do printf 'Line %d of a plain text file, written for the agreement bench.\r\n' "$i"; done)"
put_file README.TXT "$TEXT"
put_file NOTES.TXT "short notes"
put_file DATA.BIN "$(printf 'binary-ish %d ' $(seq 1 200))"
put_file DOCS/GUIDE.TXT "$TEXT$TEXT"
put_file DOCS/SUB/DEEP.TXT "deep inside"
touch -d "$STAMP" DOCS DOCS/SUB
printf 'a comment for the archive\n' >comment.txt

# ZIP
zip -q -X -9 "$OUT/ZDEFLATE.ZIP" README.TXT NOTES.TXT DATA.BIN
zip -q -X -0 "$OUT/ZSTORED.ZIP" README.TXT NOTES.TXT
zip -q -X -r "$OUT/ZDIRS.ZIP" DOCS README.TXT
zip -q -X -z "$OUT/ZCOMMENT.ZIP" README.TXT NOTES.TXT <comment.txt

# ARJ (every arj archive is written on Unix unless -2d)
arj a -y "$OUT/JPLAIN.ARJ" README.TXT NOTES.TXT DATA.BIN </dev/null >/dev/null
arj a -y -2d -m0 "$OUT/JSTORED.ARJ" README.TXT NOTES.TXT </dev/null >/dev/null
arj a -y -2o "$OUT/JOWNER.ARJ" README.TXT NOTES.TXT DATA.BIN </dev/null >/dev/null
# -a1 writes a header of file type 3 for each directory
arj a -r -y -a1 "$OUT/JDIRS.ARJ" README.TXT DOCS </dev/null >/dev/null
arj a -y -m4 "$OUT/JFAST.ARJ" README.TXT DATA.BIN </dev/null >/dev/null

# ARC
arc a "$OUT/CPLAIN.ARC" README.TXT NOTES.TXT DATA.BIN >/dev/null
arc as "$OUT/CSTORED.ARC" README.TXT NOTES.TXT >/dev/null
arc aq "$OUT/CSQUASH.ARC" README.TXT DATA.BIN >/dev/null

# LZH, every header level
jlha a0q "$OUT/HLEVEL0.LZH" README.TXT NOTES.TXT DATA.BIN >/dev/null
jlha a1q "$OUT/HLEVEL1.LZH" README.TXT NOTES.TXT DOCS/GUIDE.TXT >/dev/null
jlha a2q "$OUT/HLEVEL2.LZH" README.TXT NOTES.TXT DATA.BIN >/dev/null
jlha a2q "$OUT/HDIRS.LZH" DOCS README.TXT >/dev/null
jlha a1zq "$OUT/HSTORED.LZH" README.TXT NOTES.TXT >/dev/null
