#!/usr/bin/env python3
"""Times arcscan -j 1, 2 and 4 over the benchmark's collection (10,000
archives in 100 folders, warm) and prints the table for bench/README.md
(Markdown): medians, CPU time, the speed-up against one worker, and peak
memory; then the peak memory of a run over eight large archives, whose
output each worker holds only until its turn.

Usage: python3 bench/jobs.py [--arcscan PATH] [--quick] [--realtime] [--rounds N]    (about 2 minutes)

Without --arcscan it builds arcscan (Release) in bench/out/build, as run.py
does. The collection and its tree are made when missing (make_archives.py,
cold.py). Run it when the machine is quiet: the figures are wall-clock
times of work spread over the processors, which other load takes away; the
load average before and after is printed with them. --realtime (root)
times the runs at a real-time priority (chrt -f 10), ahead of other
programs' work: on a busy machine the nearest thing to a quiet one, though
the caller's thread then waits for a worker to sleep before it queues more.
--rounds N times the three N times over and prints each round's speed-ups
and their medians: on a machine whose other work comes and goes, one
round's speed-up may lie well off the rest (the table is the last round's).
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import zipfile

BENCH = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(BENCH)
OUT = os.path.join(BENCH, "out")
BUILD = os.path.join(OUT, "build")
QUICK = "--quick" in sys.argv[1:]
REALTIME = "--realtime" in sys.argv[1:]
ROUNDS = int(sys.argv[sys.argv.index("--rounds") + 1]) if "--rounds" in sys.argv else 1
WORKERS = [1, 2, 4]

sys.path.insert(0, BENCH)
import cold  # noqa: E402
import make_archives  # noqa: E402
from run import peak_kib  # noqa: E402


def arcscan_path():
    if "--arcscan" in sys.argv:
        return os.path.abspath(sys.argv[sys.argv.index("--arcscan") + 1])
    subprocess.run(["cmake", "-S", ROOT, "-B", BUILD, "-DCMAKE_BUILD_TYPE=Release", "-DARCHIVES_BUILD_TESTS=OFF"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD, "-j2", "--target", "arcscan"], check=True, stdout=subprocess.DEVNULL)
    return os.path.join(BUILD, "arcscan")


def tree():
    collection = os.path.join(OUT, "collection")
    if not os.path.isdir(collection) or len(os.listdir(collection)) != 10000:
        os.makedirs(OUT, exist_ok=True)
        make_archives.make_collection(collection, 10000)
    return cold.make_tree()


def large_archives():
    """Eight hard links to one ZIP of 60,000 stored members: each lists to
    about 15 MB of JSON Lines."""
    folder = os.path.join(OUT, "large")
    if os.path.isdir(folder) and len(os.listdir(folder)) == 8:
        return folder
    os.makedirs(folder, exist_ok=True)
    first = os.path.join(folder, "LARGE0.ZIP")
    with zipfile.ZipFile(first, "w", zipfile.ZIP_STORED) as archive:
        for i in range(60000):
            archive.writestr(zipfile.ZipInfo("DIR%03d/MEMBER%05d.TXT" % (i // 1000, i), (2024, 3, 15, 10, 20, 30)), b"x")
    for i in range(1, 8):
        target = os.path.join(folder, "LARGE%d.ZIP" % i)
        if not os.path.exists(target):
            os.link(first, target)
    return folder


def load():
    return open("/proc/loadavg").read().split()[0]


def medians(commands, cwd, runs):
    """Median wall-clock seconds and mean CPU seconds of each command."""
    with tempfile.NamedTemporaryFile(suffix=".json") as export:
        subprocess.run((["chrt", "-f", "10"] if REALTIME else []) + ["hyperfine", "-N", "--style", "none", "--output", "null", "--warmup", "3", "--min-runs",
                        str(runs), "--export-json", export.name] + [" ".join(c) for c in commands],
                       cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        results = json.load(open(export.name))["results"]
    return [(r["median"], r["user"] + r["system"]) for r in results]


def main():
    arcscan = arcscan_path()
    walked, count = tree()
    large = large_archives()
    processors = os.cpu_count()
    model = ""
    for line in open("/proc/cpuinfo"):
        if line.startswith("model name"):
            model = line.split(":", 1)[1].strip()
            break
    start_load = load()

    walks = [[arcscan, "-j", str(j), "-q", "-r", "--json", "."] for j in WORKERS]
    rounds = [medians(walks, walked, 10 if QUICK else 30) for _ in range(max(ROUNDS, 1))]
    timed = rounds[-1]
    peaks = [peak_kib(walk, walked) for walk in walks]
    names = sorted(os.listdir(large))
    large_runs = [[arcscan, "-j", str(j), "-q", "--json"] + names for j in WORKERS]
    large_peaks = [peak_kib(run, large) for run in large_runs]
    output = subprocess.run(large_runs[0], cwd=large, stdout=subprocess.PIPE).stdout
    end_load = load()

    print("Measured %s UTC on %s, %d processors; load average %s at the start, %s at the end%s." % (
        subprocess.run(["date", "-u", "+%Y-%m-%d %H:%M"], stdout=subprocess.PIPE, text=True).stdout.strip(),
        model, processors, start_load, end_load, "; timed at a real-time priority (chrt -f 10)" if REALTIME else ""))
    print()
    print("`arcscan -j N -q -r --json .` over %s archives in 100 folders, warm (medians of hyperfine runs, "
          "output to /dev/null):" % "{:,}".format(count))
    print()
    print("| Workers | ms | archives per second | CPU ms | speed-up | peak KiB |")
    print("|--:|--:|--:|--:|--:|--:|")
    for j, (seconds, used), peak in zip(WORKERS, timed, peaks):
        print("| %d | %.1f | %s | %.1f | %.2f | %s |" % (j, seconds * 1000, "{:,.0f}".format(count / seconds),
                                                   used * 1000, timed[0][0] / seconds, "{:,}".format(peak)))
    if len(rounds) > 1:
        print()
        print("Speed-ups of %d rounds: %s; medians %s." % (
            len(rounds),
            "; ".join(", ".join("%.2f" % (r[0][0] / r[i][0]) for i in range(1, len(WORKERS))) for r in rounds),
            ", ".join("-j %d %.2f" % (WORKERS[i], statistics.median(r[0][0] / r[i][0] for r in rounds))
                      for i in range(1, len(WORKERS)))))
    print()
    print("Peak memory over %d ZIPs of 60,000 members (%s MB of JSON Lines in all): %s KiB." % (
        len(names), "{:,.0f}".format(len(output) / 1e6),
        ", ".join("-j %d %s" % (j, "{:,}".format(p)) for j, p in zip(WORKERS, large_peaks))))


if __name__ == "__main__":
    main()
