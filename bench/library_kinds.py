#!/usr/bin/env python3
"""Listing the kinds walked through libarchive: a tar and a 7z archive of
10,000 small members each (made by tar and 7z in bench/out/library, kept),
listed by arcscan (--json and the table, output to /dev/null) against
bsdtar -tf and 7z l on the same files. Prints the table for bench/README.md
(Markdown): hyperfine medians (wall-clock) and mean CPU time.

Usage: python3 bench/library_kinds.py [--arcscan PATH] [--runs N]

--arcscan: the arcscan to time (else built in bench/out/build, as run.py
does); N: hyperfine's least runs per command (default 20).
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

BENCH = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, BENCH)
import jobs  # noqa: E402

RUNS = int(sys.argv[sys.argv.index("--runs") + 1]) if "--runs" in sys.argv else 20
WORK = os.path.join(jobs.OUT, "library")
MEMBERS = 10000


def members():
    """10,000 files of 1 to 200 bytes in 100 folders (made once)."""
    tree = os.path.join(WORK, "members")
    if os.path.isdir(tree):
        return tree
    for i in range(MEMBERS):
        folder = os.path.join(tree, "dir%02d" % (i // 100))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "member%05d.txt" % i), "wb") as f:
            f.write(b"%d\n" % i * (1 + i % 40))
    return tree


def archives():
    tree = members()
    made = {}
    for name, argv in (("MEMBERS.TAR", ["tar", "-cf"]), ("MEMBERS.7Z", ["7z", "a", "-bd", "-y"])):
        target = os.path.join(WORK, name)
        if not os.path.exists(target):
            subprocess.run(argv + [target, "."], cwd=tree, check=True, stdout=subprocess.DEVNULL)
        made[name] = target
    return made


def medians(commands):
    with tempfile.NamedTemporaryFile(suffix=".json") as export:
        subprocess.run(["hyperfine", "-N", "--style", "none", "--output", "null", "--warmup", "3", "--min-runs",
                        str(RUNS), "--export-json", export.name] + commands,
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        results = json.load(open(export.name))["results"]
    return [(r["median"] * 1000, (r["user"] + r["system"]) * 1000) for r in results]


def main():
    os.makedirs(WORK, exist_ok=True)
    arcscan = jobs.arcscan_path()
    made = archives()
    peers = {"MEMBERS.TAR": "bsdtar -tf", "MEMBERS.7Z": "7z l"}
    print("load average before: %s" % jobs.load())
    print("| archive | members | arcscan --json | arcscan (table) | peer | ratio (--json / peer) |")
    print("|---|---|---|---|---|---|")
    for name, path in made.items():
        commands = ["%s -q --json %s" % (arcscan, path), "%s -q %s" % (arcscan, path), "%s %s" % (peers[name], path)]
        (json_ms, json_cpu), (table_ms, table_cpu), (peer_ms, peer_cpu) = medians(commands)
        print("| %s | %d | %.1f ms (CPU %.1f) | %.1f ms (CPU %.1f) | %s %.1f ms (CPU %.1f) | %.2f |" % (
            name, MEMBERS, json_ms, json_cpu, table_ms, table_cpu, peers[name], peer_ms, peer_cpu, json_ms / peer_ms))
    print("load average after: %s" % jobs.load())
    if "--clean" in sys.argv:
        shutil.rmtree(WORK, ignore_errors=True)


if __name__ == "__main__":
    main()
