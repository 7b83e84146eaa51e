#!/usr/bin/env python3
"""The catalogue's figures (arcscan --catalog) over the benchmark's tree of
10,000 archives in 100 folders, warm: the write speed against --json to
/dev/null, the first --test scan into a catalogue against a rescan of the
unchanged tree, and the cost of the members' SHA-256 under --test. Prints
the tables for bench/README.md (Markdown).

Usage: python3 bench/catalogue.py [--arcscan PATH] [--baseline PATH] [--runs N]

--arcscan: the arcscan to time (else built in bench/out/build, as run.py
does). --baseline: an arcscan without the members' digest (a build of the
commit before it), timed with --test against --arcscan for the digest's
cost. Medians of N runs (default 5), wall-clock and CPU time; the load
average before and after is printed with them, as other work on the
machine takes from the figures.
"""
import os
import random
import resource
import shutil
import statistics
import subprocess
import sys
import time

BENCH = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, BENCH)
import jobs  # noqa: E402

RUNS = int(sys.argv[sys.argv.index("--runs") + 1]) if "--runs" in sys.argv else 5
WORK = os.path.join(jobs.OUT, "catalogue")


def timed(argv, before=None, cwd=None):
    """Median wall-clock and CPU seconds of `argv`, `before` run ahead of each run."""
    walls, cpus = [], []
    for _ in range(RUNS):
        if before:
            before()
        start_cpu = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.perf_counter()
        result = subprocess.run(argv, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        walls.append(time.perf_counter() - start)
        end_cpu = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpus.append(end_cpu.ru_utime - start_cpu.ru_utime + end_cpu.ru_stime - start_cpu.ru_stime)
        if result.returncode not in (0, 1):
            sys.exit("failed: %s (%d)" % (" ".join(argv), result.returncode))
    return statistics.median(walls), statistics.median(cpus)


def remove(path):
    for suffix in ("", "-wal", "-shm"):
        if os.path.exists(path + suffix):
            os.remove(path + suffix)


def big_zip():
    """2,000 stored members of 64 KiB (make_archives.py's ZIP64K.ZIP), made when missing."""
    target = os.path.join(jobs.OUT, "ZIP64K.ZIP")
    if not os.path.exists(target):
        make = jobs.make_archives
        os.makedirs(make.WORK, exist_ok=True)
        make.make_zip(target, make.dos_names(2000, "BIN"), lambda i: random.Random(i).randbytes(64 * 1024))
        shutil.rmtree(make.WORK, ignore_errors=True)
    return target


def entries_of(arcscan, tree):
    out = subprocess.run([arcscan, "-q", "-r", "--json", tree], stdout=subprocess.PIPE, check=False).stdout
    return sum(1 for line in out.splitlines() if line.startswith(b'{"type":"entry"'))


def main():
    arcscan = jobs.arcscan_path()
    tree, files = jobs.tree()
    os.makedirs(WORK, exist_ok=True)
    db = os.path.join(WORK, "tree.db")
    entries = entries_of(arcscan, tree)
    print("load average before: %.2f %.2f %.2f" % os.getloadavg())
    print("\n%d files, %d entries; medians of %d runs\n" % (files, entries, RUNS))

    rows = []
    json_list = timed(["sh", "-c", '"$0" -q -r --json "$1" > /dev/null', arcscan, tree])
    catalogue_list = timed([arcscan, "-q", "-r", "--catalog", db, tree], before=lambda: remove(db))
    rows.append(("`--json -r` to /dev/null", json_list))
    rows.append(("`--catalog` (a new catalogue)", catalogue_list))
    print("| Listing | Wall | CPU | Entries per second |")
    print("|---|---|---|---|")
    for name, (wall, cpu) in rows:
        print("| %s | %.2f s | %.2f s | %d |" % (name, wall, cpu, entries / wall))

    json_test = timed(["sh", "-c", '"$0" -q -r --test --json "$1" > /dev/null', arcscan, tree])
    first = timed([arcscan, "-q", "-r", "--test", "--catalog", db, tree], before=lambda: remove(db))
    rescan = timed([arcscan, "-q", "-r", "--test", "--catalog", db, tree])
    everything = timed([arcscan, "-q", "-r", "--test", "--rescan-all", "--catalog", db, tree])
    print("\n| --test | Wall | CPU | First scan / this |")
    print("|---|---|---|---|")
    for name, (wall, cpu) in [("`--json` to /dev/null", json_test), ("`--catalog`, the first scan", first),
                              ("`--catalog`, a rescan of the unchanged tree", rescan),
                              ("`--catalog --rescan-all`", everything)]:
        print("| %s | %.2f s | %.2f s | %.1f |" % (name, wall, cpu, first[0] / wall))
    print("\ncatalogue: %.1f MB" % (os.path.getsize(db) / 1e6))

    if "--baseline" in sys.argv:
        baseline = os.path.abspath(sys.argv[sys.argv.index("--baseline") + 1])
        without = timed(["sh", "-c", '"$0" -q -r --test --json "$1" > /dev/null', baseline, tree])
        big = big_zip()
        print("\n| --test --json | Without the digest | With it | Cost |")
        print("|---|---|---|---|")
        print("| the tree (CPU) | %.2f s | %.2f s | %+.1f%% |" % (without[1], json_test[1], 100 * (json_test[1] / without[1] - 1)))
        big_without = timed(["sh", "-c", '"$0" -q --test --json "$1" > /dev/null', baseline, big])
        big_with = timed(["sh", "-c", '"$0" -q --test --json "$1" > /dev/null', arcscan, big])
        print("| ZIP64K.ZIP, 125 MiB stored (CPU) | %.2f s | %.2f s | %+.1f%% |"
              % (big_without[1], big_with[1], 100 * (big_with[1] / big_without[1] - 1)))
    print("\nload average after: %.2f %.2f %.2f" % os.getloadavg())
    remove(db)
    shutil.rmtree(WORK, ignore_errors=True)


if __name__ == "__main__":
    main()
