#!/usr/bin/env python3
"""Times arcdir, the floor program and the peer listers side by side on the
large archives, and arcscan --json over the 10,000-archive collection, and
prints the tables for bench/README.md (Markdown).

Usage: python3 bench/run.py [--quick]      (from anywhere; see bench/README.md)

It makes the archives when they are missing (bench/make_archives.py), builds
arcdir (and arcscan, when the project has it) in bench/out/build and the
floor from bench/floor.c, checks that the floor's listing equals arcdir's,
then measures with public tools only: hyperfine for the medians (output to
/dev/null), /usr/bin/time -v for peak memory, valgrind's callgrind for
instructions. --quick takes fewer runs, for a look while tuning.
"""
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

BENCH = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(BENCH)
OUT = os.path.join(BENCH, "out")
BUILD = os.path.join(OUT, "build")
FLOOR = os.path.join(OUT, "floor")
QUICK = "--quick" in sys.argv[1:]

# The peers that list each kind (those installed are used); lhasa is the
# `lhasa` command, `lha` may be jlha.
PEERS = {
    "ZIP": [["unzip", "-Z1"], ["bsdtar", "-tf"], ["7z", "l", "-ba"], ["lsar"]],
    "ARJ": [["arj", "l"], ["7z", "l", "-ba"], ["lsar"]],
    "LZH": [["lhasa", "l"], ["lha", "l"], ["bsdtar", "-tf"], ["7z", "l", "-ba"], ["lsar"]],
    "ARC": [["arc", "l"], ["nomarch", "-l"], ["lsar"]],
    "ZOO": [["lsar"]],
    # RAR is listed by arcscan alone (arcdir knows it by no extension).
    "RAR": [["bsdtar", "-tf"], ["7z", "l", "-ba"], ["lsar"], ["unrar-free", "-t"]],
}

ARCHIVES = ["ZIP100K.ZIP", "ZIP64K.ZIP", "ARJ20K.ARJ", "LZH20K.LZH", "ARC5K.ARC", "ZOO20K.ZOO"]


def sh(argv, **kwargs):
    return subprocess.run(argv, check=True, **kwargs)


def build():
    sh([sys.executable, os.path.join(BENCH, "make_archives.py")])
    sh(["cmake", "-S", ROOT, "-B", BUILD, "-DCMAKE_BUILD_TYPE=Release", "-DARCHIVES_BUILD_TESTS=OFF"],
       stdout=subprocess.DEVNULL)
    sh(["cmake", "--build", BUILD, "-j2"], stdout=subprocess.DEVNULL)
    sh(["cc", "-O2", "-o", FLOOR, os.path.join(BENCH, "floor.c")])


def output_of(argv, cwd=OUT):
    return subprocess.run(argv, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout


def medians(commands, cwd, runs):
    """Median wall-clock seconds and mean CPU seconds (user + system) of each
    command, from one hyperfine run."""
    with tempfile.NamedTemporaryFile(suffix=".json") as export:
        sh(["hyperfine", "-N", "--style", "none", "--output", "null", "--warmup", "3", "--min-runs", str(runs),
            "--export-json", export.name] + [" ".join(c) for c in commands],
           cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        results = json.load(open(export.name))["results"]
    return [(r["median"], r["user"] + r["system"]) for r in results]


def peak_kib(argv, cwd):
    """Largest maximum resident set size of three runs, in KiB."""
    peaks = []
    for _ in range(3):
        r = subprocess.run(["/usr/bin/time", "-v"] + argv, cwd=cwd, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, text=True)
        peaks.append(int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", r.stderr).group(1)))
    return max(peaks)


def instructions(argv, cwd):
    """Instructions of the whole run, as callgrind counts them."""
    # 7z is a shell script that execs the program: every process counts.
    r = subprocess.run(["valgrind", "--tool=callgrind", "--trace-children=yes", "--callgrind-out-file=/dev/null"] +
                       argv, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    return sum(int(n) for n in re.findall(r"Collected : (\d+)", r.stderr))


def machine():
    model = "unknown CPU"
    for line in open("/proc/cpuinfo"):
        if line.startswith("model name"):
            model = line.split(":", 1)[1].strip()
            break
    kernel = os.uname().release
    return "%s, %d cores, Linux %s" % (model, os.cpu_count(), kernel)


def load():
    return "%.2f" % os.getloadavg()[0]


def ratio(value):
    return "%.2f" % value if value >= 0.1 else "%.3f" % value


def ms(seconds):
    return "%.2f" % (seconds * 1000) if seconds < 0.1 else "%.0f" % (seconds * 1000)


def main():
    build()
    arcdir = os.path.join(BUILD, "arcdir")
    arcscan = os.path.join(BUILD, "arcscan")
    runs = 10 if QUICK else 30
    started = time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())
    load_before = load()
    rows, peer_rows, cpu_rows, scan_rows = [], [], [], []
    for archive in ARCHIVES:
        kind = archive[-3:]
        listing = output_of([arcdir, archive])
        if output_of([FLOOR, archive]) != listing:
            raise SystemExit("the floor's listing of %s differs from arcdir's" % archive)
        entries = len(listing) // 16
        peers = [p for p in PEERS[kind] if shutil.which(p[0])]
        scanned = [arcscan, "--json", archive]
        commands = [[arcdir, archive], [FLOOR, archive]] + [p + [archive] for p in peers] + [scanned]
        measured = medians(commands, OUT, runs)
        scan_time = measured.pop()[0]
        times = [wall for wall, _ in measured]
        cpu = [used for _, used in measured]
        own, floor, peer_times = times[0], times[1], times[2:]
        fastest = min(range(len(peers)), key=lambda i: peer_times[i])
        fastest_argv = peers[fastest] + [archive]
        per_entry = lambda argv: "{:,.0f}".format(instructions(argv, OUT) / entries)
        rows.append([archive, "{:,}".format(entries), ms(own), ms(floor),
                     "%s %s" % (" ".join(peers[fastest]), ms(peer_times[fastest])),
                     ratio(own / peer_times[fastest]), ratio(own / floor),
                     "{:,}".format(peak_kib([arcdir, archive], OUT)),
                     "{:,}".format(peak_kib(fastest_argv, OUT)),
                     per_entry([arcdir, archive]), per_entry([FLOOR, archive]), per_entry(fastest_argv)])
        peer_rows.append([archive] + ["%s %s" % (" ".join(p), ms(t)) for p, t in zip(peers, peer_times)])
        scan_rows.append([archive, ms(scan_time), ratio(scan_time / own), ratio(scan_time / peer_times[fastest]),
                          per_entry(scanned)])
        least = min(range(len(peers)), key=lambda i: cpu[2 + i])
        cpu_rows.append([archive, ms(cpu[0]), ms(cpu[1]), "%s %s" % (" ".join(peers[least]), ms(cpu[2 + least])),
                         ratio(cpu[0] / cpu[2 + least]), ratio(cpu[0] / cpu[1])])

    print("Measured %s on %s; load average %s at the start, %s at the end." % (
        started, machine(), load_before, load()))
    print("Medians of hyperfine runs (ms, output to /dev/null); peak memory from /usr/bin/time -v (KiB);")
    print("instructions per entry from callgrind over the whole run.")
    print()
    print("| Archive | Entries | arcdir | floor | fastest peer | arcdir / peer | arcdir / floor "
          "| arcdir peak | peer peak | arcdir Ir/entry | floor Ir/entry | peer Ir/entry |")
    print("|---|--:|--:|--:|---|--:|--:|--:|--:|--:|--:|--:|")
    for row in rows:
        print("| " + " | ".join(row) + " |")
    print()
    print("CPU time (user + system, mean ms), which a loaded machine disturbs less:")
    print()
    print("| Archive | arcdir | floor | least peer | arcdir / peer | arcdir / floor |")
    print("|---|--:|--:|---|--:|--:|")
    for row in cpu_rows:
        print("| " + " | ".join(row) + " |")
    print()
    print("arcscan --json on the same archives, in the same run (median ms; instructions per entry):")
    print()
    print("| Archive | arcscan --json | / arcdir | / fastest peer | Ir/entry |")
    print("|---|--:|--:|--:|--:|")
    for row in scan_rows:
        print("| " + " | ".join(row) + " |")
    print()
    print("All peers (median ms):")
    print()
    for row in peer_rows:
        print("- %s: %s" % (row[0], ", ".join(row[1:])))

    collection = os.path.join(OUT, "collection")
    if os.path.exists(arcscan):
        names = sorted(os.listdir(collection))
        command = [arcscan, "--json"] + names
        ((seconds, used),) = medians([command], collection, 5 if QUICK else 10)
        print()
        print("arcscan --json over %s archives in one process: %.0f ms (median), %s archives per second; "
              "CPU %.0f ms (%s archives per CPU second); peak %s KiB." % (
                  "{:,}".format(len(names)), seconds * 1000, "{:,.0f}".format(len(names) / seconds), used * 1000,
                  "{:,.0f}".format(len(names) / used), "{:,}".format(peak_kib(command, collection))))
        # The same archives in 100 folders, walked with -r (bench/cold.py makes the tree).
        sys.path.insert(0, BENCH)
        import cold
        tree, count = cold.make_tree()
        walk = [arcscan, "-q", "-r", "--json", "."]
        ((seconds, used),) = medians([walk], tree, 5 if QUICK else 10)
        print("arcscan -r --json over the same %s archives in 100 folders: %.0f ms (median), %s archives per "
              "second; CPU %.0f ms; peak %s KiB." % (
                  "{:,}".format(count), seconds * 1000, "{:,.0f}".format(count / seconds), used * 1000,
                  "{:,}".format(peak_kib(walk, tree))))
    else:
        print()
        print("arcscan is not built here: no figure for the collection.")
        return

    # RAR: arcscan --json over RAR20K, against ARJ20K listed the same way
    # (the same number of entries) and the peers that list RAR.
    rar, arj = "RAR20K.RAR", "ARJ20K.ARJ"
    peers = [p for p in PEERS["RAR"] if shutil.which(p[0])]
    commands = [[arcscan, "--json", rar], [arcscan, "--json", arj]] + [p + [rar] for p in peers]
    measured = medians(commands, OUT, runs)
    own, arj_time = measured[0][0], measured[1][0]
    peer_times = [wall for wall, _ in measured[2:]]
    fastest = min(range(len(peers)), key=lambda i: peer_times[i])
    entries = 20000
    print()
    print("arcscan --json over %s: %s ms (median), %s us per entry; over %s: %s ms, %s us per entry; "
          "fastest peer %s %s ms; arcscan / peer %s; instructions per entry %s (RAR), %s (ARJ)." % (
              rar, ms(own), "%.2f" % (own / entries * 1e6), arj, ms(arj_time), "%.2f" % (arj_time / entries * 1e6),
              " ".join(peers[fastest]), ms(peer_times[fastest]), ratio(own / peer_times[fastest]),
              "{:,.0f}".format(instructions([arcscan, "--json", rar], OUT) / entries),
              "{:,.0f}".format(instructions([arcscan, "--json", arj], OUT) / entries)))
    print("All RAR peers (median ms): " + ", ".join("%s %s" % (" ".join(p), ms(t)) for p, t in zip(peers, peer_times)))


if __name__ == "__main__":
    main()
