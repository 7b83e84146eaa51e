#!/usr/bin/env python3
"""Times listings with the archives on the device rather than in the page
cache: the system's cache is dropped before every run (as root, through
/proc/sys/vm/drop_caches; where that is not allowed the script says so and
stops, since the figures would be warm ones).

Usage: python3 bench/cold.py [--quick]      (from anywhere; run after
bench/run.py, which builds the commands and makes the archives)

  ZIP64K.ZIP (2,000 members of 64 KiB): arcdir and arcscan --json against
  unzip -Z1, which reads the central directory.
  tree/: the 10,000 archives of collection/ in 100 folders (made here, as
  hard links): arcscan -r --json against 8 parallel cats of the same files.

Prints the table for bench/README.md (Markdown), with the
same commands' warm figures beside the cold ones.
"""
import json
import os
import subprocess
import sys
import tempfile
import time

BENCH = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(BENCH, "out")
BUILD = os.path.join(OUT, "build")
QUICK = "--quick" in sys.argv[1:]
DROP = "sync; echo 3 > /proc/sys/vm/drop_caches"


def can_drop_caches():
    return subprocess.run(["sh", "-c", DROP], stderr=subprocess.DEVNULL).returncode == 0


def make_tree():
    """The collection in 100 folders of 100 archives, as hard links."""
    collection = os.path.join(OUT, "collection")
    tree = os.path.join(OUT, "tree")
    names = sorted(os.listdir(collection))
    if os.path.isdir(tree) and sum(len(files) for _, _, files in os.walk(tree)) == len(names):
        return tree, len(names)
    for index, name in enumerate(names):
        folder = os.path.join(tree, "Area%02d" % (index // 100))
        os.makedirs(folder, exist_ok=True)
        target = os.path.join(folder, name)
        if not os.path.exists(target):
            os.link(os.path.join(collection, name), target)
    return tree, len(names)


def cold_medians(commands, cwd, runs):
    """Median wall-clock seconds of each command (a shell command line), the
    cache dropped before every run."""
    with tempfile.NamedTemporaryFile(suffix=".json") as export:
        subprocess.run(["hyperfine", "--style", "none", "--output", "null", "--prepare", DROP, "--runs", str(runs),
                        "--export-json", export.name] + commands,
                       cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return [r["median"] for r in json.load(open(export.name))["results"]]


def ms(seconds):
    return "%.1f" % (seconds * 1000)


def warm_medians(commands, cwd, runs):
    """Median wall-clock seconds of each command (a shell command line), warm."""
    with tempfile.NamedTemporaryFile(suffix=".json") as export:
        subprocess.run(["hyperfine", "--style", "none", "--output", "null", "--warmup", "2", "--runs", str(runs),
                        "--export-json", export.name] + commands,
                       cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return [r["median"] for r in json.load(open(export.name))["results"]]


def main():
    if not can_drop_caches():
        raise SystemExit("cold.py: the page cache cannot be dropped here (needs root and a writable "
                         "/proc/sys/vm/drop_caches): no cold figures")
    arcdir = os.path.join(BUILD, "arcdir")
    arcscan = os.path.join(BUILD, "arcscan")
    runs = 5 if QUICK else 15
    started = time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())
    tree, count = make_tree()

    works = [
        ("arcdir ZIP64K.ZIP", OUT, arcdir + " ZIP64K.ZIP", "unzip -Z1", "unzip -Z1 ZIP64K.ZIP", 2.0),
        ("arcscan --json ZIP64K.ZIP", OUT, arcscan + " --json ZIP64K.ZIP", "unzip -Z1", "unzip -Z1 ZIP64K.ZIP", 2.0),
        ("arcscan -r --json, %s archives in 100 folders" % "{:,}".format(count), tree,
         arcscan + " -q -r --json . > /dev/null", "8 parallel cats",
         "find . -type f -print0 | xargs -0 -P 8 -n 64 cat > /dev/null", 1.5),
    ]
    rows = []
    for label, cwd, ours, reference_name, reference, goal in works:
        cold = cold_medians([ours, reference], cwd, runs)
        warm = warm_medians([ours, reference], cwd, runs * 2)
        rows.append([label, ms(cold[0]), "%s %s" % (reference_name, ms(cold[1])), "%.2f" % (cold[0] / cold[1]),
                     "%.1f" % goal, ms(warm[0]), "%s %s" % (reference_name, ms(warm[1]))])

    print("Measured %s: cold, the page cache dropped before every run (medians of %d runs); warm, the same "
          "commands with the cache full (medians of %d runs). Milliseconds." % (started, runs, runs * 2))
    print()
    print("| Work | cold | cold reference | cold ratio | at most | warm | warm reference |")
    print("|---|--:|---|--:|--:|--:|---|")
    for row in rows:
        print("| " + " | ".join(row) + " |")


if __name__ == "__main__":
    main()
