#!/usr/bin/env bash
# Makes samples/collection: two BBS file areas of a few small archives, as a
# keeper might find them, for the README's first run (arcscan -r).
#
# Usage: samples/make_collection.sh      (run from anywhere)
# Needs: zip, arj, arc, jlha (Debian packages zip, arj, arc, jlha-utils) and
# python3. ZOO has no writer among Debian's packages: its archive comes from
# the fixtures' generator. Contents and mtimes are fixed (TZ=UTC), so every
# archive but the ARJ comes out the same run after run: arj writes the time
# the archive was made into its headers.
set -euo pipefail

export TZ=UTC LC_ALL=C
HERE="$(cd "$(dirname "$0")" && pwd)"
OUT="$HERE/collection"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
STAMP='1994-06-12 21:14:08'

for tool in zip arj arc jlha python3; do
    command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done

# put NAME TEXT : a member with fixed content and mtime, DOS line ends
put() {
    mkdir -p "$(dirname "$WORK/in/$1")"
    printf '%s\n' "$2" | sed 's/$/\r/' >"$WORK/in/$1"
    touch -d "$STAMP" "$WORK/in/$1"
}

rm -rf "$OUT"
mkdir -p "$OUT/games" "$OUT/utils"
cd "$WORK"

# ---------------------------------------------------------------- games/
put FILE_ID.DIZ 'DRAGON QUEST II v1.2 - a dungeon crawl
in glorious text mode. Shareware.'
put DRAGON.DOC "$(for i in $(seq 1 30); do echo "Level $i: the dragon waits behind the door."; done)"
put DRAGON.EXE 'MZ not really a program'
(cd in && zip -q -X -9 "$OUT/games/DRAGON.ZIP" FILE_ID.DIZ DRAGON.DOC DRAGON.EXE)

put TETRIS.DOC "$(for i in $(seq 1 20); do echo "Rows cleared: $i, lines to go: $((20 - i))."; done)"
put TETRIS.COM 'a small program'
(cd in && jlha a1q "$OUT/games/TETRIS.LZH" TETRIS.DOC TETRIS.COM >/dev/null)

put ASTRO.TXT "$(for i in $(seq 1 15); do echo "Asteroid field $i of 15."; done)"
(cd in && arj a -2d -i -y "$OUT/games/ASTRO.ARJ" ASTRO.TXT >/dev/null)

# The BBS's own list of the area: no archive, skipped by the walk.
put FILES.BBS 'DRAGON.ZIP  Dragon Quest II v1.2
TETRIS.LZH  Falling blocks
ASTRO.ARJ   Asteroids'
cp in/FILES.BBS "$OUT/games/FILES.BBS"
touch -d "$STAMP" "$OUT/games/FILES.BBS"

# ---------------------------------------------------------------- utils/
put FILE_ID.DIZ 'DISKUTIL 3.0 - sector editor,
undelete and disk map.'
put DISKUTIL.DOC "$(for i in $(seq 1 40); do echo "Chapter $i: what the sector editor shows."; done)"
rm -f in/DRAGON.DOC in/DRAGON.EXE
(cd in && zip -q -X -9 "$WORK/DISKUTIL.ZIP" FILE_ID.DIZ DISKUTIL.DOC)
# A download cut short inside the last member's data.
head -c 200 "$WORK/DISKUTIL.ZIP" >"$OUT/utils/DISKUTIL.ZIP"

put UNPACK.DOC "$(for i in $(seq 1 12); do echo "Unpack step $i."; done)"
put UNPACK.EXE 'MZ unpacker'
(cd in && arc a "$OUT/utils/UNPACK.ARC" UNPACK.DOC UNPACK.EXE >/dev/null)

python3 - "$HERE/../tests/fixtures" "$OUT/utils/EDITOR.ZOO" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
import gen_fixtures
from gen_fixtures import zoo_archive
# The other archives' date and time, 1994-06-12 21:14:08, as DOS words.
gen_fixtures.DOS_DATE = (1994 - 1980) << 9 | 6 << 5 | 12
gen_fixtures.DOS_TIME = 21 << 11 | 14 << 5 | 8 // 2
members = [(b"EDITOR.DOC", b"A line editor for DOS.\r\n", 0),
           (b"EDITOR.EXE", b"MZ editor", 0)]
with open(sys.argv[2], "wb") as f:
    f.write(zoo_archive(members))
PY

chmod 644 "$OUT"/*/*
find "$OUT" -type f -exec touch -d "$STAMP" {} +
