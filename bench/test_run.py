#!/usr/bin/env python3
"""Times arcscan --test against the peers' test commands on archives of
compressed members, each archive in one hyperfine run, and the reader's own
inflater against zlib's on the same deflate data; prints the table for
bench/README.md (Markdown).

Usage: python3 bench/test_run.py [--quick] [--only NAME] [--arcscan PATH]
(see bench/README.md; --only times one archive and skips the decoders,
--arcscan times a build of arcscan already made)

It makes the archives under bench/out/test/ when they are missing, from
files written here (text of a large vocabulary with numbers, so that the
LZ methods find matches as in real text, about 2:1):

  TEST100M.ZIP   about 100 MiB: 600 deflated members   (zip -6)
  TEST20M.LZH    about 20 MiB of -lh5- members         (lha, jlha-utils)
  TEST20M.ARJ    about 20 MiB of method-1 members      (arj -m1)
  TEST5M.ARC     about 5 MiB, arc's own choice         (arc a)
  TEST20M.CAB    about 20 MiB of MSZIP, one folder     (gcab -c -z)

and checks that every command passes every archive before timing it (a
command that fails an archive is left out of its row, and said so). It
builds arcscan (Release) in bench/out/build, and decoder_bench (the decoders
on raw streams, bench/decoders.cpp) with ARCHIVES_BUILD_BENCH=ON.
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile

BENCH = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(BENCH)
OUT = os.path.join(BENCH, "out")
TEST = os.path.join(OUT, "test")
BUILD = os.path.join(OUT, "build-test")
ARCSCAN = os.path.join(BUILD, "arcscan")
DECODERS = os.path.join(BUILD, "decoder_bench")
QUICK = "--quick" in sys.argv[1:]


def option(name):
    args = sys.argv[1:]
    return args[args.index(name) + 1] if name in args and args.index(name) + 1 < len(args) else None


ONLY = option("--only")
if option("--arcscan"):
    ARCSCAN = os.path.abspath(option("--arcscan"))
ENV = dict(os.environ, TZ="UTC", LC_ALL="C")
STAMP = 1710498030

# Each archive, its members and the bytes that go in (the text packs to
# about half), how it is made, and the peers that test it (those installed
# are used). lhasa's test is `lhasa t`; `lha t` is jlha's.
ARCHIVES = [
    ("TEST100M.ZIP", 600, 200 << 20, ["zip", "-q", "-X", "-6"],
     [["unzip", "-tqq"], ["7z", "t"], ["lsar", "-t"]]),
    ("TEST20M.LZH", 120, 34 << 20, ["lha", "aq"],
     [["lhasa", "t"], ["lha", "t"], ["7z", "t"], ["lsar", "-t"]]),
    ("TEST20M.ARJ", 120, 34 << 20, ["arj", "a", "-m1", "-i", "-y"],
     [["arj", "t"], ["7z", "t"], ["lsar", "-t"]]),
    ("TEST5M.ARC", 40, 9 << 20, ["arc", "a"],
     [["arc", "t"], ["nomarch", "-t"], ["lsar", "-t"]]),
    ("TEST20M.CAB", 120, 34 << 20, ["gcab", "-c", "-z"],
     [["cabextract", "-t"], ["7z", "t"], ["lsar", "-t"]]),
]


def sh(argv, **kwargs):
    return subprocess.run(argv, check=True, env=ENV, **kwargs)


def words(seed):
    rnd = random.Random(seed)
    letters = "etaoinshrdlucmfwypvbgkjqxz"
    return ["".join(rnd.choice(letters[:rnd.randint(6, 26)]) for _ in range(rnd.randint(2, 11)))
            for _ in range(5000)]


def text(size, seed, vocabulary):
    rnd = random.Random(seed)
    out = []
    length = 0
    while length < size:
        line = " ".join(rnd.choice(vocabulary) for _ in range(rnd.randint(4, 14)))
        if rnd.random() < 0.3:
            line += " %d.%02d" % (rnd.randint(0, 99999), rnd.randint(0, 99))
        line += "\r\n"
        out.append(line)
        length += len(line)
    return "".join(out).encode()[:size]


def make(name, members, total, command):
    path = os.path.join(TEST, name)
    if os.path.exists(path):
        return path
    work = os.path.join(TEST, "work-" + name)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    vocabulary = words(len(name))
    names = []
    for i in range(members):
        member = "M%05d.TXT" % i
        with open(os.path.join(work, member), "wb") as f:
            f.write(text(total // members, i, vocabulary))
        os.utime(os.path.join(work, member), (STAMP, STAMP))
        names.append(member)
    sh(command + [path] + names, cwd=work, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    shutil.rmtree(work)
    return path


def passes(argv, cwd):
    result = subprocess.run(argv, cwd=cwd, env=ENV, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            stdin=subprocess.DEVNULL)
    return result.returncode == 0, result.stdout.decode(errors="replace")[-300:]


def medians(commands, cwd):
    """Median seconds and user + system seconds of each command, from one
    hyperfine run."""
    with tempfile.NamedTemporaryFile(suffix=".json") as report:
        sh(["hyperfine", "-N", "--style", "none", "--output", "null", "--warmup", "1", "--min-runs",
            "3" if QUICK else "10", "--export-json", report.name] + [" ".join(c) for c in commands], cwd=cwd,
           stdout=subprocess.DEVNULL)
        import json
        with open(report.name) as f:
            results = json.load(f)["results"]
    return [(r["median"], r["user"] + r["system"]) for r in results]


def peak_kib(argv, cwd):
    result = subprocess.run(["/usr/bin/time", "-v"] + argv, cwd=cwd, env=ENV, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
    for line in result.stderr.decode().splitlines():
        if "Maximum resident set size" in line:
            return int(line.split()[-1])
    return 0


def build():
    sh(["cmake", "-S", ROOT, "-B", BUILD, "-DCMAKE_BUILD_TYPE=Release", "-DARCHIVES_BUILD_TESTS=OFF",
        "-DARCHIVES_BUILD_BENCH=ON"], stdout=subprocess.DEVNULL)
    sh(["cmake", "--build", BUILD, "-j2", "--target", "arcscan", "decoder_bench"], stdout=subprocess.DEVNULL)


def main():
    os.makedirs(TEST, exist_ok=True)
    if option("--arcscan") is None:
        build()
    print("| Archive | Command | Median (ms) | CPU (ms) | of the fastest peer | Peak memory (KiB) |")
    print("|---|---|--:|--:|--:|--:|")
    for name, members, total, command, peers in ARCHIVES:
        if ONLY is not None and name != ONLY:
            continue
        if shutil.which(command[0]) is None:
            print("| %s | (not made: %s missing) | | | | |" % (name, command[0]))
            continue
        path = make(name, members, total, command)
        commands = [[ARCSCAN, "--test"]] + [p for p in peers if shutil.which(p[0])]
        usable = []
        for c in commands:
            ok, tail = passes(c + [path], TEST)
            if ok:
                usable.append(c)
            else:
                label = "arcscan --test" if c[0] == ARCSCAN else " ".join(c)
                print("| %s | `%s` fails it: %s | | | | |" % (name, label, tail.strip().splitlines()[-1][:120]))
        if not usable:
            continue
        times = medians([c + [name] for c in usable], TEST)
        fastest = min((t for c, (t, _) in zip(usable, times) if c[0] != ARCSCAN), default=None)
        print("| %s | (%.1f MiB, %d members) | | | | |" % (name, os.path.getsize(path) / (1 << 20), members))
        for c, (median, cpu) in zip(usable, times):
            label = "arcscan --test" if c[0] == ARCSCAN else " ".join(c)
            share = "%.2f" % (median / fastest) if fastest else ""
            print("| %s | `%s` | %.0f | %.0f | %s | %d |" % (name, label, median * 1000, cpu * 1000, share,
                                                            peak_kib(c + [name], TEST)))
    if ONLY is not None:
        return
    # The decoders on deflate data: the floor is 70% of zlib's speed.
    sample = os.path.join(TEST, "inflate-sample.txt")
    if not os.path.exists(sample):
        with open(sample, "wb") as f:
            f.write(text(32 << 20, 7, words(7)))
    print()
    print("```")
    sys.stdout.flush()
    sh([DECODERS, sample])
    print("```")


if __name__ == "__main__":
    main()
