#!/usr/bin/env python3
"""The catalogue's figures (arcscan --catalog) over the benchmark's tree of
10,000 archives in 100 folders, warm: the write speed against --json to
/dev/null, the first --test scan into a catalogue against a rescan of the
unchanged tree, and the cost of the members' SHA-256 under --test. Prints
the tables for bench/README.md (Markdown).

Usage: python3 bench/catalogue.py [--arcscan PATH] [--baseline PATH] [--runs N] [--questions-only] [--force]

--arcscan: the arcscan to time (else built in bench/out/build, as run.py
does). --baseline: an arcscan without the members' digest (a build of the
commit before it), timed with --test against --arcscan for the digest's
cost. Medians of N runs (default 5), wall-clock and CPU time; the load
average before and after is printed with them, as other work on the
machine takes from the figures.

Then each question (--find, --duplicates, --changes, --problems) on a
generated catalogue of 1,000,000 entries: 50,000 archives of 20 members
scanned twice, with 500 files changed, 500 new and 500 vanished in the
second scan, a digest on nine members in ten (one in fifty the same as
another's), one archive in a hundred damaged and one with members not
checked (kept as bench/out/million.db; --force makes it again).
--questions-only times the questions alone.
"""
import os
import random
import resource
import sqlite3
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


WORDS = ["README", "FILE_ID", "GAME", "SETUP", "MANUAL", "ORDER", "DATA", "LEVEL", "MUSIC", "SOUND", "DOOM", "TETRIS"]
EXTENSIONS = ["TXT", "DIZ", "EXE", "DAT", "DOC", "COM", "BAS", "PAS"]


def generated_catalogue(arcscan, db):
    """A catalogue of 1,000,000 entries in two scans, written with arcscan's schema."""
    remove(db)
    subprocess.run([arcscan, "-q", "--catalog", db, "--files-from", "/dev/null"], check=True)
    rng = random.Random(35)
    con = sqlite3.connect(db)
    con.execute("DELETE FROM scans")
    for scan in (1, 2):
        con.execute("INSERT INTO scans (id, started, ended, state, names, directory, options, record_options, version) "
                    "VALUES (?, '2026-01-0%dT00:00:00Z', '2026-01-0%dT01:00:00Z', 'finished', 'tree\n', '/', '--test', "
                    "'--test', 'bench')" % (scan, scan), (scan,))
    digests = ["%064x" % rng.getrandbits(256) for _ in range(20000)]
    file_id = archive_id = entry_id = 0

    def add_file(scan, index, change):
        nonlocal file_id, archive_id, entry_id
        file_id += 1
        path = "tree/Area%03d/%s%05d.%s" % (index % 500, rng.choice(WORDS), index, rng.choice(["ZIP", "LZH", "ARJ", "ARC"]))
        con.execute("INSERT INTO files (id, scan, path, path_text, size, mtime, inode, device, record_options, complete, "
                    "tally, messages, failed) VALUES (?, ?, ?, ?, ?, ?, ?, 1, '--test', 1, 'archives=1', '', 0)",
                    (file_id, scan, path.encode(), path, 10000 + index, 1700000000 + index, index))
        con.execute("INSERT INTO scan_files (scan, file, change) VALUES (?, ?, ?)", (scan, file_id, change))
        archive_id += 1
        roll = rng.random()
        verdict, problem, unchecked = "complete", None, 0
        if roll < 0.01:
            verdict, problem = "damaged", "truncated: the header of entry 20 is cut short"
        elif roll < 0.02:
            unchecked = 3
        con.execute("INSERT INTO archives (id, file, depth, kind, offset, entries, checked, unchecked, verdict, problem) "
                    "VALUES (?, ?, 0, 'zip', 0, 20, ?, ?, ?, ?)", (archive_id, file_id, 20 - unchecked, unchecked, verdict, problem))
        rows = []
        for seq in range(20):
            entry_id += 1
            name = "%s%d.%s" % (rng.choice(WORDS), rng.randrange(100), rng.choice(EXTENSIONS))
            size = rng.randrange(1, 200000)
            crc = "%08x" % rng.getrandbits(32)
            data, digest = "ok", None
            if seq < unchecked:
                data = "not checked"
            elif rng.random() < 0.9:
                digest = digests[rng.randrange(len(digests))] if rng.random() < 0.02 else "%064x" % rng.getrandbits(256)
            rows.append((entry_id, archive_id, seq, name, size, size // 2, 30 + seq * 1000, "deflated", "1994-06-12",
                         "21:14:08", crc, 0, 0, 0, 0, "dos", data, "encrypted" if data != "ok" else None, digest))
        con.executemany("INSERT INTO entries (id, archive, seq, name, original_size, stored_size, data_offset, method, date, "
                        "time, crc, directory, encrypted, split_before, split_after, host, data, data_problem, sha256) "
                        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", rows)
        return file_id

    first = [add_file(1, index, "new") for index in range(50000)]
    for index, old in enumerate(first):
        if index % 100 == 0:
            con.execute("INSERT INTO scan_files (scan, file, change) VALUES (2, ?, 'vanished')", (old,))
        elif index % 100 == 1:
            add_file(2, index, "changed")
        else:
            con.execute("INSERT INTO scan_files (scan, file, change) VALUES (2, ?, 'unchanged')", (old,))
    for index in range(50000, 50500):
        add_file(2, index, "new")
    con.commit()
    entries = con.execute("SELECT count(*) FROM entries JOIN archives ON archives.id = entries.archive "
                          "JOIN scan_files ON scan_files.file = archives.file AND scan_files.scan = 2 "
                          "AND scan_files.change <> 'vanished'").fetchone()[0]
    con.execute("ANALYZE")
    con.close()
    return entries


def questions(arcscan):
    # Kept for the next run (about three minutes to make): bench/out is not committed.
    db = os.path.join(jobs.OUT, "million.db")
    if not os.path.exists(db) or "--force" in sys.argv:
        start = time.perf_counter()
        generated_catalogue(arcscan, db)
        print("\ngenerated in %.0f s" % (time.perf_counter() - start))
    print("\n%s: %.0f MB" % (os.path.basename(db), os.path.getsize(db) / 1e6))
    print("\n| Question | Wall | CPU | Lines |")
    print("|---|---|---|---|")
    for question in (["--find", "README*.TXT"], ["--find", "*/NOTHING.HERE"], ["--duplicates"], ["--changes"],
                     ["--problems"], ["--duplicates", "--json"]):
        argv = [arcscan, "-q", "--catalog", db] + question
        lines = len(subprocess.run(argv, stdout=subprocess.PIPE, check=False).stdout.splitlines())
        wall, cpu = timed(argv)
        print("| `%s` | %.2f s | %.2f s | %d |" % (" ".join(question), wall, cpu, lines))


def main():
    arcscan = jobs.arcscan_path()
    if "--questions-only" in sys.argv:
        questions(arcscan)
        return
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
    questions(arcscan)
    print("\nload average after: %.2f %.2f %.2f" % os.getloadavg())
    remove(db)
    shutil.rmtree(WORK, ignore_errors=True)


if __name__ == "__main__":
    main()
