#!/usr/bin/env python3
"""Compares two arcscan builds' outputs byte for byte: standard output,
standard error and the exit status of each run, over the benchmark's
collection of 10,000 archives, the fixture tree, the samples and the
fuzzers' inputs, as a table, as JSON Lines, with --test, -j 1 and -j 2,
and with options more that make notes and reports (--describe, --nested,
-p, --print, --catalog). For a change that must not change what arcscan says.

Usage: python3 bench/identity.py --old-rev REV [--new-rev REV]    (about 2 minutes, and the builds)
       python3 bench/identity.py --old PATH [--new PATH]

--old-rev builds arcscan (Release) from that commit in bench/out/identity/;
--new-rev likewise, and without either --new the working tree's is built in
bench/out/build. Prints a table for bench/README.md; exits 1 when any run
differs, and keeps both outputs of each such run in bench/out/identity/diff/.
"""
import os
import shutil
import subprocess
import sys

BENCH = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(BENCH)
OUT = os.path.join(BENCH, "out")
WORK = os.path.join(OUT, "identity")

sys.path.insert(0, BENCH)
import make_archives  # noqa: E402

ENV = dict(os.environ, TZ="UTC", LC_ALL="C")

# The trees, each as a name relative to ROOT: the collection, the real
# archivers' and the generators' fixtures, the README's samples, and the
# fuzzers' inputs (damage of every sort).
TREES = ["bench/out/collection", "tests/fixtures", "samples", "tests/fuzz"]

CATALOGUE = "{catalogue}"  # a new catalogue's path, in place

# Option sets: each run with -j 1 and -j 2.
OPTION_SETS = [
    [],
    ["--json"],
    ["--test"],
    ["--json", "--test"],
    ["--json", "--test", "--describe", "--all", "--hash"],
    ["--test", "--describe", "--all"],
    ["--nested"],
    ["--json", "--nested", "--test"],
    ["-p", "*.TXT"],
    ["--json", "-p", "*.txt", "--test"],
    ["--quiet", "--test"],
    ["--print", "*.DIZ"],
    # Into a new catalogue, then again into the same one: the second run
    # takes over every file unchanged, its notes and reports as the first wrote them.
    ["--catalog", CATALOGUE, "--test"],
    ["--catalog", CATALOGUE, "--json"],
]


def build(rev, name):
    """arcscan built from commit `rev`, in WORK/name."""
    source = os.path.join(WORK, name, "source")
    shutil.rmtree(source, ignore_errors=True)
    os.makedirs(source)
    archive = subprocess.run(["git", "-C", ROOT, "archive", rev], check=True, stdout=subprocess.PIPE).stdout
    subprocess.run(["tar", "-x", "-C", source], input=archive, check=True)
    return build_tree(source, os.path.join(WORK, name, "build"))


def build_tree(source, directory):
    launcher = ["-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"] if shutil.which("ccache") else []
    subprocess.run(["cmake", "-S", source, "-B", directory, "-DCMAKE_BUILD_TYPE=Release", "-DARCHIVES_BUILD_TESTS=OFF"] +
                   launcher, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", directory, "-j2", "--target", "arcscan"], check=True, stdout=subprocess.DEVNULL)
    return os.path.join(directory, "arcscan")


def argument(name):
    if name in sys.argv:
        return sys.argv[sys.argv.index(name) + 1]
    return None


def binaries():
    old = argument("--old")
    if old is None and argument("--old-rev") is None:
        sys.exit(__doc__)
    old = os.path.abspath(old) if old else build(argument("--old-rev"), "old")
    new = argument("--new")
    if new is not None:
        new = os.path.abspath(new)
    elif argument("--new-rev") is not None:
        new = build(argument("--new-rev"), "new")
    else:
        new = build_tree(ROOT, os.path.join(OUT, "build"))
    return old, new


def run(binary, argv):
    if CATALOGUE not in argv:
        r = subprocess.run([binary] + argv, cwd=ROOT, env=ENV, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE)
        return r.stdout, r.stderr, str(r.returncode)
    path = os.path.join(WORK, "catalogue.sqlite")
    for stale in (path, path + "-wal", path + "-shm"):
        if os.path.exists(stale):
            os.remove(stale)
    argv = [path if a == CATALOGUE else a for a in argv]
    first = run(binary, argv)
    second = run(binary, argv)
    return first[0] + second[0], first[1] + second[1], first[2] + ", " + second[2]


def main():
    old, new = binaries()
    collection = os.path.join(OUT, "collection")
    if not os.path.isdir(collection) or len(os.listdir(collection)) != 10000:
        make_archives.main()
    diff = os.path.join(WORK, "diff")
    shutil.rmtree(diff, ignore_errors=True)
    os.makedirs(WORK, exist_ok=True)
    print("| Tree | Options | stdout bytes | stderr bytes | exit | -j 2 as -j 1 | old = new |")
    print("|---|---|--:|--:|--:|---|---|")
    differing = 0
    for tree in TREES:
        for options in OPTION_SETS:
            outputs = {}
            for jobs in ("1", "2"):
                argv = ["-r", "-j", jobs] + options + [tree]
                outputs[jobs] = (run(old, argv), run(new, argv))
            same = all(a == b for a, b in outputs.values())
            if not same:
                differing += 1
                for jobs, pair in outputs.items():
                    if pair[0] == pair[1]:
                        continue
                    place = os.path.join(diff, "%s %s -j%s" % (tree.replace("/", "_"), " ".join(options), jobs))
                    os.makedirs(place, exist_ok=True)
                    for side, result in zip(("old", "new"), pair):
                        open(os.path.join(place, side + ".out"), "wb").write(result[0])
                        open(os.path.join(place, side + ".err"), "wb").write(result[1] + b"exit " + result[2].encode() + b"\n")
            stdout, stderr, status = outputs["1"][1]
            parallel_same = outputs["1"][1] == outputs["2"][1]
            print("| %s | %s | %s | %s | %s | %s | %s |" % (
                tree, " ".join(options) or "(none)", format(len(stdout), ","), format(len(stderr), ","), status,
                "yes" if parallel_same else "no", "yes" if same else "**no**"), flush=True)
    print()
    print("%d of %d option sets differ" % (differing, len(TREES) * len(OPTION_SETS)))
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())
