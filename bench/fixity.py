#!/usr/bin/env python3
"""Times arcscan --hash beside sha256sum on the same files: the SHA-256 of
every byte, which a listing alone never reads. Prints Markdown lines for
bench/README.md.

Usage: python3 bench/fixity.py [--quick]      (from anywhere; see bench/README.md)

It builds and makes the archives as run.py does, then measures with
hyperfine (warm: the files in the page cache):
- ZIP64K.ZIP (2,000 members of 64 KiB): sha256sum, arcscan --json, and
  arcscan --json --hash, which lists and hashes;
- the 10,000-archive tree (bench/cold.py makes it): sha256sum of every file
  (through find and xargs), arcscan -r --json, and arcscan -r --json --hash.
"""
import json
import os
import subprocess
import sys
import tempfile

BENCH = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, BENCH)
import cold  # noqa: E402  (the tree)
import run  # noqa: E402  (the build and the archives)

QUICK = "--quick" in sys.argv[1:]


def timed(commands, cwd, runs):
    """Median wall-clock seconds and mean CPU seconds of each shell command."""
    with tempfile.NamedTemporaryFile(suffix=".json") as export:
        subprocess.run(["hyperfine", "--style", "none", "--output", "null", "--warmup", "2", "--min-runs", str(runs),
                        "--export-json", export.name] + commands,
                       cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        results = json.load(open(export.name))["results"]
    return [(r["median"], r["user"] + r["system"]) for r in results]


def main():
    run.build()
    arcscan = os.path.join(run.BUILD, "arcscan")
    runs = 5 if QUICK else 15
    size = os.path.getsize(os.path.join(run.OUT, "ZIP64K.ZIP"))
    print("Measured %s on %s; load average %s at the start." % (
        run.time.strftime("%Y-%m-%d %H:%M UTC", run.time.gmtime()), run.machine(), run.load()))
    print()
    print("| Work | sha256sum | arcscan --json | arcscan --json --hash | --hash / sha256sum |")
    print("|---|--:|--:|--:|--:|")
    commands = ["sha256sum ZIP64K.ZIP", arcscan + " --json ZIP64K.ZIP", arcscan + " --json --hash ZIP64K.ZIP"]
    (tool, tool_cpu), (listing, _), (hashed, hashed_cpu) = timed(commands, run.OUT, runs)
    print("| ZIP64K.ZIP, %.0f MiB | %s ms | %s ms | %s ms (%.0f MiB/s) | %.2f (CPU %.2f) |" % (
        size / 2 ** 20, run.ms(tool), run.ms(listing), run.ms(hashed), size / 2 ** 20 / hashed, hashed / tool,
        hashed_cpu / tool_cpu))
    tree, count = cold.make_tree()
    commands = ["find . -type f -print0 | xargs -0 sha256sum", arcscan + " -q -r --json .",
                arcscan + " -q -r --json --hash ."]
    (tool, tool_cpu), (listing, _), (hashed, hashed_cpu) = timed(commands, tree, runs)
    print("| %s archives in 100 folders | %s ms | %s ms | %s ms (%s archives/s) | %.2f (CPU %.2f) |" % (
        "{:,}".format(count), run.ms(tool), run.ms(listing), run.ms(hashed), "{:,.0f}".format(count / hashed),
        hashed / tool, hashed_cpu / tool_cpu))
    print()
    print("Load average %s at the end." % run.load())


if __name__ == "__main__":
    main()
