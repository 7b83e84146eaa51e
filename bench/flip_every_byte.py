#!/usr/bin/env python3
"""Flips one bit in every byte of an archive, one copy per byte, and says how
`arcscan --test` judges each copy, against its judgement of the original.

Usage:
    python3 bench/flip_every_byte.py [--arcscan PATH] [--jobs J] [FILE...]

Without FILEs, the BBS-era samples of tests/fixtures/bbs are flipped: the
kinds that no peer on these machines reads, so that the agreement harness
(bench/agreement.py) cannot hold them against anything but themselves. The
copy of byte i has bit i % 8 of that byte flipped. Each copy falls in one
class:

  found        the verdict is not the original's "complete", or a member's
               data fails its check: the damage is seen, and placed (the
               byte where the walk found it, or the member whose data fails)
  found, no place
               seen, but with no byte or member to look at
  unknowable   complete, with a member not checked: one checked in the
               original and no longer (a method or flag changed to one not
               decoded), or one not checked in either, whose data (or the
               master it is compressed against) may hold the flip: said, not
               hidden
  harmless     complete, every member checked as before, and the listing
               the same as the original's: the byte is one no reader uses
               (padding, a reserved field) or the flip does not change what
               is read
  unseen       complete, every member's data checked, yet the listing
               differs from the original's: a value changed where no check
               covers it (a date in a header without a check value, say), or
               the decoded data differs (its SHA-256) though its check holds.
               These are the reader's blind spots: the fields are named.
  invented     complete with more entries than the original

An original that is itself not complete (a sample with a CRC error) is
flipped too: there a copy is "found" when it is still not complete.
"""
import argparse
import collections
import json
import os
import shutil
import subprocess
import sys
import tempfile

BENCH = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(BENCH)
SAMPLES = os.path.join(ROOT, "tests", "fixtures", "bbs")
SAMPLE_EXTENSIONS = (".ace", ".ha", ".hyp", ".sqz", ".sq", ".sq2", ".uc2")
# What may differ between a copy and its original without being a listed value.
NOT_COMPARED = {"archive", "mtime", "size", "data", "data_problem", "data_problem_offset", "damaged"}
# The data's digest, compared where both have it: decoded data that differs
# from the original's while its check holds is a check too weak to see it.
DATA_CHANGED = "the data, its check holding"


def judge(arcscan, folder, jobs):
    """Runs arcscan over `folder`; gives {path: (archive records, entry records)}."""
    run = subprocess.run([arcscan, "--test", "--json", "-a", "-r", "-j", str(jobs), folder],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=False)
    if run.returncode not in (0, 1):
        sys.exit(f"arcscan ended with status {run.returncode} over {folder}")
    found = collections.defaultdict(lambda: ([], []))
    for line in run.stdout.decode("utf-8").splitlines():
        record = json.loads(line)
        path = record.get("archive") or record.get("path")
        if record["type"] == "entry":
            found[path][1].append(record)
        elif record["type"] in ("archive", "file"):
            found[path][0].append(record)
    return found


def listing(entries):
    return [{k: v for k, v in e.items() if k not in NOT_COMPARED} for e in entries]


def complete(archives):
    return bool(archives) and all(a.get("verdict") == "complete" for a in archives)


def placed(archives, entries):
    """Whether the damage found is given a place: a byte, or the member whose data fails."""
    return (any("problem_offset" in a for a in archives) or
            any(e.get("data") not in ("ok", "not checked") and "data_offset" in e for e in entries))


def classify(original, copy):
    o_archives, o_entries = original
    c_archives, c_entries = copy
    if not complete(o_archives):
        if complete(c_archives):
            return "unseen", ["verdict"]
        return ("found", None) if placed(c_archives, c_entries) else ("found, no place", None)
    if not complete(c_archives) or any(e.get("data") not in ("ok", "not checked") for e in c_entries):
        return ("found", None) if placed(c_archives, c_entries) else ("found, no place", None)
    if len(c_entries) > len(o_entries):
        return "invented", None
    checked = lambda entries: sum(1 for e in entries if e.get("data") == "ok")
    if checked(c_entries) < checked(o_entries):
        return "unknowable", None
    old, new = listing(o_entries), listing(c_entries)
    if old != new:
        fields = sorted({DATA_CHANGED if k == "sha256" else k
                         for a, b in zip(old, new) for k in set(a) | set(b) if a.get(k) != b.get(k)} or {"entries"})
        return "unseen", fields
    if any(e.get("data") == "not checked" for e in c_entries):
        return "unknowable", None
    return "harmless", None


def spans(offsets):
    """[3, 4, 5, 9] -> "3-5, 9"."""
    out, start, last = [], None, None
    for at in sorted(offsets):
        if start is not None and at == last + 1:
            last = at
            continue
        if start is not None:
            out.append(f"{start}-{last}" if last != start else str(start))
        start = last = at
    if start is not None:
        out.append(f"{start}-{last}" if last != start else str(start))
    return ", ".join(out)


def flip_file(arcscan, path, jobs, scratch):
    name = os.path.basename(path)
    data = open(path, "rb").read()
    folder = os.path.join(scratch, name + ".d")
    os.makedirs(folder)
    shutil.copyfile(path, os.path.join(folder, "original" + os.path.splitext(name)[1]))
    copies = {}
    for at in range(len(data)):
        flipped = bytearray(data)
        flipped[at] ^= 1 << (at % 8)
        copy = os.path.join(folder, f"{at:06d}{os.path.splitext(name)[1]}")
        with open(copy, "wb") as out:
            out.write(flipped)
        copies[at] = copy
    judged = judge(arcscan, folder, jobs)
    original = judged.get(os.path.join(folder, "original" + os.path.splitext(name)[1]), ([], []))
    classes = collections.Counter()
    unseen = collections.defaultdict(list)
    for at, copy in copies.items():
        verdict, fields = classify(original, judged.get(copy, ([], [])))
        classes[verdict] += 1
        if verdict in ("unseen", "invented", "found, no place"):
            unseen[", ".join(fields or [verdict])].append(at)
    shutil.rmtree(folder)
    return len(data), classes, unseen


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--arcscan", default=os.path.join(ROOT, "build", "arcscan"))
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("files", nargs="*")
    args = parser.parse_args()
    files = args.files or sorted(os.path.join(SAMPLES, n) for n in os.listdir(SAMPLES)
                                 if n.endswith(SAMPLE_EXTENSIONS))
    order = ["found", "found, no place", "unknowable", "harmless", "unseen", "invented"]
    print("| file | bytes | " + " | ".join(order) + " |")
    print("|---|--:|" + "--:|" * len(order))
    blind = []
    with tempfile.TemporaryDirectory() as scratch:
        for path in files:
            size, classes, unseen = flip_file(args.arcscan, path, args.jobs, scratch)
            name = os.path.basename(path)
            print(f"| {name} | {size} | " + " | ".join(str(classes[c]) for c in order) + " |", flush=True)
            for fields, offsets in sorted(unseen.items()):
                blind.append(f"- {name}: {fields} at bytes {spans(offsets)}")
    if blind:
        print("\nChanged values that no check covers, and damage found without a place:")
        print("\n".join(blind))


if __name__ == "__main__":
    main()
