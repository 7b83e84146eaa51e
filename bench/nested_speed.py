#!/usr/bin/env python3
"""What --nested costs on an ordinary collection: `arcscan -r --json` and
`arcscan -r --nested --json` over the same tree, in archives per second.

  python3 bench/nested_speed.py [--arcscan build/arcscan] [--work DIR] [--files N]

Three trees of N ZIPs each (made here with Python's zipfile, none stored):
- mixed: every second ZIP holds an inner ZIP, stored and deflated in turn;
- stored: every ZIP holds a stored inner ZIP (its bytes are read where they
  lie: no decoding);
- deflated: every ZIP holds a deflated inner ZIP (one decode of its data).
Listing reads headers alone, while --nested must decode the first bytes of
every member to see whether it begins an archive, so the fair comparison
for its cost is --test, which decodes them all: both pairs are timed.
Each outer ZIP also holds a FILE_ID.DIZ and a few text members; each inner
ZIP holds 20 small text members. Timed with hyperfine (medians, output to
/dev/null); archives per second counts every archive listed, inner ones
too.
"""
import argparse
import io
import json
import os
import random
import subprocess
import sys
import tempfile
import zipfile


def text(rng, size):
    words = ["archive", "member", "keeper", "shareware", "bulletin", "board", "file", "area", "upload", "door"]
    out = []
    while sum(len(w) + 1 for w in out) < size:
        out.append(rng.choice(words))
    return (" ".join(out) + "\n").encode()


def inner_zip(rng):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        for i in range(20):
            archive.writestr("DOC%02d.TXT" % i, text(rng, rng.randrange(200, 4000)))
    return buffer.getvalue()


def make_tree(root, files, inner_of):
    if os.path.isdir(root) and len(os.listdir(root)) == files:
        return
    os.makedirs(root, exist_ok=True)
    rng = random.Random(32)
    for n in range(files):
        path = os.path.join(root, "UP%05d.ZIP" % n)
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
            archive.writestr("FILE_ID.DIZ", text(rng, 200))
            for i in range(4):
                archive.writestr("READ%d.TXT" % i, text(rng, rng.randrange(500, 3000)))
            method = inner_of(n)
            if method is not None:
                archive.writestr(zipfile.ZipInfo("INNER.ZIP", (1996, 5, 1, 12, 0, 0)), inner_zip(rng), compress_type=method)


def hyperfine(commands, runs):
    with tempfile.NamedTemporaryFile(suffix=".json") as export:
        subprocess.run(["hyperfine", "-N", "--warmup", "1", "--runs", str(runs), "--export-json", export.name,
                        "--style", "none", "--output", "null"] + commands, check=True, capture_output=True)
        return [entry["median"] for entry in json.load(open(export.name))["results"]]


def archives_listed(arcscan, flags, root):
    out = subprocess.run([arcscan] + flags + ["--json", root], capture_output=True, text=True).stdout
    return sum(1 for line in out.splitlines() if '"type":"archive"' in line)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--arcscan", default="build/arcscan")
    parser.add_argument("--work", default="/tmp/arcscan-nested-speed")
    parser.add_argument("--files", type=int, default=2000)
    parser.add_argument("--runs", type=int, default=5)
    options = parser.parse_args()
    trees = {
        "mixed": lambda n: None if n % 2 else (zipfile.ZIP_STORED if n % 4 == 0 else zipfile.ZIP_DEFLATED),
        "stored": lambda n: zipfile.ZIP_STORED,
        "deflated": lambda n: zipfile.ZIP_DEFLATED,
    }
    print("| tree | run | archives | median (s) | archives/s |")
    print("|---|---|---|---|---|")
    for name, inner_of in trees.items():
        root = os.path.join(options.work, name)
        make_tree(root, options.files, inner_of)
        runs = [("-r --json", ["-r"]), ("-r --nested --json", ["-r", "--nested"]),
                ("-r --test --json", ["-r", "--test"]), ("-r --nested --test --json", ["-r", "--nested", "--test"])]
        commands = ["%s %s --json %s" % (options.arcscan, " ".join(flags), root) for _, flags in runs]
        medians = hyperfine(commands, options.runs)
        for (label, flags), median in zip(runs, medians):
            listed = archives_listed(options.arcscan, flags, root)
            print("| %s | `%s` | %d | %.3f | %.0f |" % (name, label, listed, median, listed / median))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
