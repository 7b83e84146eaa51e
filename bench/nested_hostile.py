#!/usr/bin/env python3
"""Hostile archives for arcscan --nested, made here rather than stored, and
their cost: time and peak resident memory of `arcscan --nested --json` on
each (GNU time's maximum resident set size).

  python3 bench/nested_hostile.py [--arcscan build/arcscan] [--work DIR]

- chain.zip: a ZIP holding a ZIP holding ... 40 levels down (as a quine
  reaches any depth): the depth limit stops it, with a note.
- tree.zip: 16 copies at each of 4 levels (65,536 leaves when expanded
  whole, each a 1 MiB member of zeros behind a ZIP signature): the budget
  of decoded bytes stops it.
- zeros.zip: one deflated member of 10 GiB of zeros: not an archive's
  start, so it is never kept, and without --test never read past its start.
- pkzeros.zip: one deflated member of 2 GiB that begins like a ZIP: kept
  (spooled) only up to --nested-budget.
- overlap.zip (under --test, not --nested): 64 central directory entries
  naming one deflated member of 1 GiB of zeros, as ZIP bombs are built:
  decoded once, the other 63 entries taking its result.
"""
import struct
import argparse
import os
import subprocess
import sys
import time
import zipfile
import zlib


def deflated_member(path, name, head, total):
    """A ZIP of one deflated member: `head`, then zeros to `total` bytes,
    written with a streaming compressor so that nothing big is held."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        with archive.open(name, "w", force_zip64=True) as member:
            member.write(head)
            left = total - len(head)
            block = bytes(1 << 20)
            while left > 0:
                piece = min(left, len(block))
                member.write(block[:piece])
                left -= piece


def chain(work, levels=40):
    inner = os.path.join(work, "level0.zip")
    with zipfile.ZipFile(inner, "w") as archive:
        archive.writestr("README.TXT", "the bottom\n")
    for level in range(1, levels):
        outer = os.path.join(work, "level%d.zip" % level)
        with zipfile.ZipFile(outer, "w", zipfile.ZIP_STORED) as archive:
            archive.write(inner, "INNER.ZIP")
        os.remove(inner)
        inner = outer
    final = os.path.join(work, "chain.zip")
    os.replace(inner, final)
    return final


def tree(work, levels=4, copies=16):
    leaf = os.path.join(work, "leaf.zip")
    deflated_member(leaf, "ZEROS.BIN", b"PK\x03\x04", 1 << 20)
    current = leaf
    for level in range(levels):
        outer = os.path.join(work, "tree%d.zip" % level)
        with zipfile.ZipFile(outer, "w", zipfile.ZIP_DEFLATED) as archive:
            for copy in range(copies):
                archive.write(current, "COPY%02d.ZIP" % copy)
        os.remove(current)
        current = outer
    final = os.path.join(work, "tree.zip")
    os.replace(current, final)
    return final


def overlapping(path, entries=64, total=1 << 30):
    """A ZIP whose central directory names one member's data `entries` times."""
    deflated_member(path, "Z00", b"", total)
    data = open(path, "rb").read()
    end = data.rindex(b"PK\x05\x06")
    directory_at = struct.unpack_from("<I", data, end + 16)[0]
    first = data[directory_at:end]
    name_length = struct.unpack_from("<H", first, 28)[0]
    fixed = first[:46]
    directory = b"".join(fixed[:28] + struct.pack("<HHHHHII", 3, 0, 0, 0, 0, 0, 0) + b"Z%02d" % i
                         for i in range(entries))
    with open(path, "wb") as out:
        out.write(data[:directory_at] + directory)
        out.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, entries, entries, len(directory), directory_at, 0))
    assert name_length == 3


def measure(arcscan, arguments):
    start = time.monotonic()
    run = subprocess.run(["/usr/bin/time", "-f", "%M", arcscan] + arguments,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    elapsed = time.monotonic() - start
    lines = run.stderr.strip().splitlines()
    peak_kib = int(lines[-1]) if lines and lines[-1].isdigit() else -1
    notes = [line for line in lines[:-1] if "not opened" in line or "tested once" in line]
    return elapsed, peak_kib, run.returncode, notes


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--arcscan", default="build/arcscan")
    parser.add_argument("--work", default="/tmp/arcscan-hostile")
    options = parser.parse_args()
    os.makedirs(options.work, exist_ok=True)
    cases = [
        ("chain.zip", chain(options.work), []),
        ("tree.zip", tree(options.work), ["--nested-budget=256M"]),
    ]
    zeros = os.path.join(options.work, "zeros.zip")
    if not os.path.exists(zeros):
        deflated_member(zeros, "ZEROS.BIN", b"", 10 << 30)
    cases.append(("zeros.zip", zeros, []))
    pkzeros = os.path.join(options.work, "pkzeros.zip")
    if not os.path.exists(pkzeros):
        deflated_member(pkzeros, "INNER.ZIP", b"PK\x03\x04", 2 << 30)
    cases.append(("pkzeros.zip", pkzeros, ["--nested-budget=512M"]))
    overlap = os.path.join(options.work, "overlap.zip")
    if not os.path.exists(overlap):
        overlapping(overlap)
    print("| file | options | seconds | peak RSS (MiB) | exit | notes |")
    print("|---|---|---|---|---|---|")
    runs = [(name, path, ["--nested", "--json"] + extra) for name, path, extra in cases]
    runs.append(("overlap.zip", overlap, ["--test", "--json"]))
    for name, path, arguments in runs:
        extra = [a for a in arguments if a not in ("--nested", "--json")]
        elapsed, peak, code, notes = measure(options.arcscan, arguments + [path])
        note = notes[0].split(": ", 2)[-1] if notes else ""
        print("| %s | %s | %.2f | %.1f | %d | %d: %s |" % (name, " ".join(extra) or "-", elapsed, peak / 1024.0, code,
                                                         len(notes), note))
    return 0


if __name__ == "__main__":
    sys.exit(main())
