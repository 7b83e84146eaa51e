#!/usr/bin/env python3
"""Holds arcscan's verdicts against the peers' on damaged copies of real
archives, and prints where they disagree.

Usage:
    python3 bench/agreement.py [--mutants N] [--seed S] [--jobs J] [--arcscan PATH]
    python3 bench/agreement.py --rebuild INDEX [OUT]     write mutant INDEX (to OUT)

The originals are the archives in tests/fixtures (with rar/ and
recognition/) and in bench/agreement/archives (bench/agreement/
make_archives.sh: zip, arj, arc and jlha archives of the usual layouts).
Mutant i takes original i modulo their number and one damage drawn with the
fixed seed: a cut, flipped bits in a byte, bytes inserted or deleted, a
region duplicated after itself, or another original (or itself) appended.
Each mutant is written alone in a folder of its own under its original's
name (so that no sibling reads as its next volume) and tested by
`arcscan --json` and two peers: `7z t` and `lsar -t` for ZIP, LZH, ARJ and
RAR; `lsar -t` and `arc t` for ARC and PAK, which 7z does not read; ZOO has
`lsar -t` alone. A peer's answer is `pass`, `data` (only member data failed:
a CRC or a decoder error, which arcscan does not read) or `structure`
(headers, an unexpected end, not an archive); a peer that crashes (lsar on
some ARC archives with bytes after them) or times out judges nothing.

The two disagreements counted, by the original's kind:
  complete/both-fail  arcscan says complete where every peer finds structure broken;
  damaged/both-pass   arcscan says damaged (or not an archive) where every
                      peer passes the mutant, among mutants whose original
                      every peer passes.
Left out, as the reader is right by design: an LZH header checksum or CRC
that the peers do not check; a ZIP local header whose name is not the
central directory's, which 7z and lsar do not compare (unzip warns); a
mutant that starts with a program ("MZ"), whose archive the self-extractor
search finds where peers look at byte 0; a whole archive after bytes put
before it (inserted at byte 0, or an original with another appended), which
arcscan finds where its end record places it and the peers, looking at
byte 0, do not; and a complete verdict on a mutant whose original is already complete
where every peer fails (an LZH of only its end byte, named .lzh, which the
peers do not take for an archive; one volume of a RAR set, alone, which
arcscan lists by itself and the peers want whole).

The peers' answers are cached by the mutant's bytes in bench/out/agreement/,
so that a second run (after a change to the reader) runs arcscan alone.
"""
import argparse
import concurrent.futures
import hashlib
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

BENCH = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(BENCH)
OUT = os.path.join(BENCH, "out", "agreement")
CACHE = os.path.join(OUT, "peers.json")
ORIGINAL_DIRS = ["tests/fixtures", "tests/fixtures/rar", "tests/fixtures/recognition", "tests/fixtures/verdicts",
                 "bench/agreement/archives"]
NOT_ARCHIVES = (".md", ".py", ".sh", ".json", ".arcdir", ".libarchive")
KIND_OF_EXTENSION = {".zip": "zip", ".jar": "zip", ".lzh": "lzh", ".lha": "lzh", ".arc": "arc", ".pak": "arc",
                     ".zoo": "zoo", ".arj": "arj", ".rar": "rar"}
TIMEOUT = 60

# ----------------------------------------------------------------- mutations

OPERATIONS = ["cut", "flip", "insert", "delete", "duplicate", "concatenate"]


def originals():
    found = []
    for folder in ORIGINAL_DIRS:
        path = os.path.join(ROOT, folder)
        for name in sorted(os.listdir(path)):
            full = os.path.join(path, name)
            if os.path.isfile(full) and not name.endswith(NOT_ARCHIVES) and not name.startswith("COPYING"):
                found.append(os.path.join(folder, name))
    return found


def draw(rng, original, size, others):
    """One damage to `original` (of `size` bytes), as a description from
    which apply() rebuilds it."""
    op = rng.choice(OPERATIONS)
    if size == 0:
        op = "insert" if op != "concatenate" else op
    if op == "cut":
        return {"op": op, "at": rng.randrange(size)}
    if op == "flip":
        return {"op": op, "at": rng.randrange(size), "mask": rng.randrange(1, 256)}
    if op == "insert":
        count = rng.randint(1, 8)
        return {"op": op, "at": rng.randrange(size + 1), "bytes": bytes(rng.randrange(256) for _ in range(count)).hex()}
    if op == "delete":
        at = rng.randrange(size)
        return {"op": op, "at": at, "count": rng.randint(1, min(8, size - at))}
    if op == "duplicate":
        at = rng.randrange(size)
        return {"op": op, "at": at, "count": rng.randint(1, min(64, size - at))}
    return {"op": op, "other": rng.choice(others)}


def apply(data, mutation):
    op = mutation["op"]
    at = mutation.get("at", 0)
    if op == "cut":
        return data[:at]
    if op == "flip":
        return data[:at] + bytes([data[at] ^ mutation["mask"]]) + data[at + 1:]
    if op == "insert":
        return data[:at] + bytes.fromhex(mutation["bytes"]) + data[at:]
    if op == "delete":
        return data[:at] + data[at + mutation["count"]:]
    if op == "duplicate":
        end = at + mutation["count"]
        return data[:end] + data[at:end] + data[end:]
    with open(os.path.join(ROOT, mutation["other"]), "rb") as f:
        return data + f.read()


# The classes of archive counted apart, each from its original's bytes or
# name and its damage: a ZIP with a Zip64 end record (zip -fz, zip writing
# a member from a pipe, many members), one whose first entry was written to
# a stream (flag bit 3: zip into a pipe, jar, bsdtar), and an archive joined
# to another (the fixtures that hold two, and every copy with an original
# appended).
JOINED_ORIGINALS = ("ZIPTWICE.ZIP", "ZIPAFTERZIP.ZIP", "LZHTHENZIP.ZIP")


def classes(original, data, mutation=None):
    found = []
    if data.startswith(b"PK\x03\x04") or b"PK\x05\x06" in data[-65557:]:
        if b"PK\x06\x06" in data and b"PK\x06\x07" in data:
            found.append("Zip64 end record")
        if data.startswith(b"PK\x03\x04") and len(data) >= 8 and data[6] & 0x08:
            found.append("written to a stream")
    if os.path.basename(original) in JOINED_ORIGINALS or (mutation is not None and mutation["op"] == "concatenate"):
        found.append("joined")
    return found


def describe(mutation):
    op = mutation["op"]
    if op == "cut":
        return "cut at %d" % mutation["at"]
    if op == "flip":
        return "byte %d xor %02xh" % (mutation["at"], mutation["mask"])
    if op == "insert":
        return "%s inserted at %d" % (mutation["bytes"], mutation["at"])
    if op == "delete":
        return "%d bytes deleted at %d" % (mutation["count"], mutation["at"])
    if op == "duplicate":
        return "bytes %d-%d repeated after themselves" % (mutation["at"], mutation["at"] + mutation["count"] - 1)
    return "%s appended" % mutation["other"]


def mutants(count, seed):
    """[(index, original, mutation)] for the seed."""
    files = originals()
    sizes = {name: os.path.getsize(os.path.join(ROOT, name)) for name in files}
    rng = random.Random(seed)
    return [(i, files[i % len(files)], draw(rng, files[i % len(files)], sizes[files[i % len(files)]], files))
            for i in range(count)]


def original_bytes(original):
    with open(os.path.join(ROOT, original), "rb") as f:
        return f.read()


def mutant_bytes(original, mutation):
    with open(os.path.join(ROOT, original), "rb") as f:
        return apply(f.read(), mutation)

# ----------------------------------------------------------------- the tools


def run(argv, cwd):
    try:
        done = subprocess.run(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=TIMEOUT)
        return done.returncode, done.stdout.decode("utf-8", "replace")
    except subprocess.TimeoutExpired:
        return None, "timed out"


def first_lines(text, patterns):
    for line in text.splitlines():
        if any(p in line for p in patterns):
            return line.strip()[:100]
    lines = [line.strip() for line in text.splitlines() if line.strip()]
    return lines[-1][:100] if lines else ""


SEVEN_STRUCTURE = ["Can not open the file as archive", "Cannot open the file as archive", "Is not archive",
                   "Headers Error", "Unexpected end of archive", "Unconfirmed start of archive",
                   "Can not open encrypted archive", "Unsupported feature", "ERROR:"]
SEVEN_DATA = ["Data Error", "CRC Failed", "Unsupported Method", "Wrong password", "Checksum error"]


def seven(name, cwd):
    code, text = run(["7z", "t", "-p-", name], cwd)
    if code is None:
        return {"answer": "timeout", "says": text}
    if code == 0:
        return {"answer": "pass", "says": ""}
    structure = [p for p in SEVEN_STRUCTURE[:-1] if p in text]
    data = [p for p in SEVEN_DATA if p in text]
    answer = "structure" if structure or not data else "data"
    return {"answer": answer, "says": first_lines(text, structure or data or ["ERROR"])}


LSAR_STRUCTURE = ["Archive parsing failed", "Couldn't recognize the archive", "Couldn't open", "not supported"]
LSAR_DATA = ["Checksum failed", "Unpacking failed", "Failed!", "failed!"]


def lsar(name, cwd):
    code, text = run(["lsar", "-t", name], cwd)
    if code is None:
        return {"answer": "timeout", "says": text}
    if code == 0:
        return {"answer": "pass", "says": ""}
    if code < 0 or code >= 128:
        return {"answer": "crash", "says": "crashed (status %d)" % code}
    structure = [p for p in LSAR_STRUCTURE if p in text]
    data = [p for p in LSAR_DATA if p in text]
    answer = "structure" if structure or not data else "data"
    return {"answer": answer, "says": first_lines(text, structure or data)}


# arc's words for member data that does not decode or check out.
ARC_DATA = ["fails CRC check", "Corrupted compressed file", "Invalid code", "errors detected", "One error detected",
            "okay"]


def arc(name, cwd):
    code, text = run(["arc", "t", name], cwd)
    if code is None:
        return {"answer": "timeout", "says": text}
    if code == 0:
        return {"answer": "pass", "says": ""}
    if code < 0 or code >= 128:
        return {"answer": "crash", "says": "crashed (status %d)" % code}
    lines = [line for line in text.splitlines() if line.strip()]
    data = all(any(p in line for p in ARC_DATA) for line in lines)
    return {"answer": "data" if data else "structure", "says": first_lines(text, ["runcated", "nvalid", "WARNING"])}


PEERS = {"zip": [("7z", seven), ("lsar", lsar)], "lzh": [("7z", seven), ("lsar", lsar)],
         "arj": [("7z", seven), ("lsar", lsar)], "rar": [("7z", seven), ("lsar", lsar)],
         "arc": [("lsar", lsar), ("arc", arc)], "zoo": [("lsar", lsar)], "none": [("7z", seven), ("lsar", lsar)]}


EVERY_PEER = [("7z", seven), ("lsar", lsar), ("arc", arc)]


def arcscan(binary, name, cwd):
    code, text = run([binary, "--json", "-q", name], cwd)
    for line in text.splitlines():
        if line.startswith('{"type":"archive"'):
            record = json.loads(line)
            return {"verdict": record["verdict"], "kind": record.get("kind"), "offset": record.get("offset", 0),
                    "entries": record.get("entries", 0), "problem": record.get("problem", ""),
                    "problem_offset": record.get("problem_offset")}
    return {"verdict": "no record", "kind": None, "offset": 0, "entries": 0,
            "problem": "status %s: %s" % (code, text[-200:]), "problem_offset": None}

# ----------------------------------------------------------------- the run


def load_cache():
    try:
        with open(CACHE) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def save_cache(cache):
    os.makedirs(OUT, exist_ok=True)
    with open(CACHE + ".new", "w") as f:
        json.dump(cache, f)
    os.replace(CACHE + ".new", CACHE)


def test_one(binary, work, label, original, data, peers, cache):
    """arcscan's record and the peers' answers for one file."""
    folder = os.path.join(work, label)
    os.makedirs(folder)
    name = os.path.basename(original)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)
    key = hashlib.sha256(data).hexdigest() + ":" + name
    answers = {}
    for peer, test in peers:
        cached = cache.get(key + ":" + peer)
        answers[peer] = cached if cached is not None else test(name, folder)
    ours = arcscan(binary, name, folder)
    shutil.rmtree(folder)
    return key, ours, answers


# A ZIP local header and its central header that name the entry apart.
NAMES_APART = re.compile(r"^the local header at byte \d+ names .*, the central directory ")


def archive_after_bytes(mutation, original_size, ours):
    """Whether arcscan found a whole archive (the original, or the one
    appended to it) after the bytes the mutation put before it."""
    if mutation["op"] == "insert" and mutation["at"] == 0:
        return ours["offset"] == len(bytes.fromhex(mutation["bytes"]))
    return mutation["op"] == "concatenate" and ours["offset"] == original_size


def judge(kind, data, ours, answers, original, mutation=None, original_size=0):
    """'complete/both-fail', 'damaged/both-pass', an exclusion, or None.
    `original`: whether every peer passes the original, and whether the
    original itself is complete where every peer fails."""
    answers = list(answers.values())
    verdict = None
    if ours["verdict"] == "complete" and all(a["answer"] == "structure" for a in answers):
        verdict = "complete/both-fail"
        if original["disagrees"]:
            return "excluded: the original already (an empty LZH, a volume without its neighbours)"
        if mutation is not None and not data.startswith(b"MZ") and archive_after_bytes(mutation, original_size, ours):
            return "excluded: a whole archive after bytes before it"
    elif (ours["verdict"] in ("damaged", "not an archive") and all(a["answer"] == "pass" for a in answers)
          and original["passes"]):
        verdict = "damaged/both-pass"
        if kind == "lzh" and ours["problem"] in ("header CRC error", "header checksum error"):
            return "excluded: an LZH header check the peers do not make"
        if kind == "zip" and NAMES_APART.match(ours["problem"]):
            return "excluded: a ZIP name the local and central headers give apart"
    if verdict is not None and data.startswith(b"MZ") and (ours["offset"] > 0 or ours["verdict"] != "complete"):
        return "excluded: a program first"
    return verdict


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--mutants", type=int, default=3000)
    parser.add_argument("--seed", type=int, default=18)
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--arcscan", default=os.path.join(ROOT, "build", "arcscan"))
    parser.add_argument("--rebuild", nargs="+", metavar=("INDEX", "OUT"))
    parser.add_argument("--list-left-out", action="store_true", help="list the mutants left out too")
    args = parser.parse_args()

    plan = mutants(args.mutants, args.seed)
    if args.rebuild:
        index = int(args.rebuild[0])
        _, original, mutation = mutants(index + 1, args.seed)[index]
        out = args.rebuild[1] if len(args.rebuild) > 1 else os.path.basename(original)
        with open(out, "wb") as f:
            f.write(mutant_bytes(original, mutation))
        print("%s: %s, %s" % (out, original, describe(mutation)))
        return 0

    binary = os.path.abspath(args.arcscan)
    cache = load_cache()
    work = tempfile.mkdtemp(prefix="agreement-")
    try:
        # The originals first: their kinds, and whether every peer passes them.
        kinds, judged = {}, {}
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            jobs = {}
            for number, original in enumerate(sorted({o for _, o, _ in plan})):
                with open(os.path.join(ROOT, original), "rb") as f:
                    data = f.read()
                jobs[pool.submit(test_one, binary, work, "o%d" % number, original, data, EVERY_PEER,
                                 cache)] = original
            for job in concurrent.futures.as_completed(jobs):
                original = jobs[job]
                key, ours, answers = job.result()
                for peer, answer in answers.items():
                    cache[key + ":" + peer] = answer
                extension = os.path.splitext(original)[1].lower()
                kinds[original] = ours["kind"] or KIND_OF_EXTENSION.get(extension, "none")
                own = [answers[p]["answer"] for p, _ in PEERS[kinds[original]]]
                judged[original] = {"passes": all(a == "pass" for a in own),
                                    "disagrees": ours["verdict"] == "complete" and all(a == "structure" for a in own),
                                    "verdict": ours["verdict"], "problem": ours["problem"],
                                    "classes": classes(original, original_bytes(original))}

            results = [None] * len(plan)
            jobs = {}
            for index, original, mutation in plan:
                jobs[pool.submit(test_one, binary, work, "m%d" % index, original, mutant_bytes(original, mutation),
                                 PEERS[kinds[original]], cache)] = index
            for done, job in enumerate(concurrent.futures.as_completed(jobs), 1):
                index = jobs[job]
                key, ours, answers = job.result()
                for peer, answer in answers.items():
                    cache[key + ":" + peer] = answer
                results[index] = (ours, answers)
                if done % 250 == 0:
                    save_cache(cache)
                    print("%d of %d mutants tested" % (done, len(plan)), file=sys.stderr)
        save_cache(cache)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    report(plan, results, kinds, judged, args)
    return 0


def report(plan, results, kinds, judged, args):
    order = ["zip", "lzh", "arc", "zoo", "arj", "rar", "none"]
    class_order = ["Zip64 end record", "written to a stream", "joined"]
    counts = {kind: {"mutants": 0, "complete/both-fail": 0, "damaged/both-pass": 0, "excluded": 0}
              for kind in order + class_order}
    found, left_out, reasons = [], [], {}
    for (index, original, mutation), (ours, answers) in zip(plan, results):
        kind = kinds[original]
        data = mutant_bytes(original, mutation)
        groups = [kind] + classes(original, data, mutation)
        for group in groups:
            counts[group]["mutants"] += 1
        verdict = judge(kind, data, ours, answers, judged[original], mutation,
                        os.path.getsize(os.path.join(ROOT, original)))
        if verdict is None:
            continue
        for group in groups[1:]:
            counts[group]["excluded" if verdict.startswith("excluded") else verdict] += 1
        if verdict.startswith("excluded"):
            counts[kind]["excluded"] += 1
            reason = verdict[len("excluded: "):]
            reasons[reason] = reasons.get(reason, 0) + 1
            left_out.append((reason, kind, index, original, mutation, ours, answers))
            continue
        counts[kind][verdict] += 1
        found.append((verdict, kind, index, original, mutation, ours, answers))

    print("%d mutants, seed %d, of %d originals" % (len(plan), args.seed, len(kinds)))
    print()
    print("| Kind | Mutants | complete where every peer fails | damaged where every peer passes | left out |")
    print("|---|--:|--:|--:|--:|")
    for kind in order:
        c = counts[kind]
        if c["mutants"]:
            print("| %s | %d | %d | %d | %d |" % (kind.upper() if kind != "none" else "no archive", c["mutants"],
                                                 c["complete/both-fail"], c["damaged/both-pass"], c["excluded"]))
    for group in class_order:
        c = counts[group]
        if c["mutants"]:
            print("| %s | %d | %d | %d | %d |" % (group, c["mutants"], c["complete/both-fail"],
                                                 c["damaged/both-pass"], c["excluded"]))
    print()
    # The originals themselves: every one that each of its peers passes
    # should be complete, in every class.
    print("| Originals | Every peer passes | of those complete |")
    print("|---|--:|--:|")
    for group in ["all"] + class_order:
        members = [o for o in judged if group == "all" or group in judged[o]["classes"]]
        passing = [o for o in members if judged[o]["passes"]]
        complete = [o for o in passing if judged[o]["verdict"] == "complete"]
        print("| %s | %d of %d | %d |" % (group, len(passing), len(members), len(complete)))
    for original in sorted(judged):
        if judged[original]["passes"] and judged[original]["verdict"] != "complete":
            print("original %s: every peer passes it, arcscan %s: %s" % (original, judged[original]["verdict"],
                                                                        judged[original]["problem"]))
    print()
    for reason, count in sorted(reasons.items()):
        print("left out, %s: %d" % (reason, count))
    print()
    listed = found + (left_out if args.list_left_out else [])
    for verdict, kind, index, original, mutation, ours, answers in sorted(listed, key=lambda f: (f[1], f[0], f[2])):
        ours_text = ours["verdict"]
        if ours["verdict"] != "complete":
            at = ours["problem_offset"]
            ours_text += (" at %d" % at if at is not None else "") + ": " + ours["problem"]
        ours_text += " (%d entries)" % ours["entries"]
        peers_text = "; ".join("%s %s%s" % (p, a["answer"], (": " + a["says"]) if a["says"] else "")
                               for p, a in answers.items())
        print("%s %s #%d %s, %s: arcscan %s; %s" % (verdict, kind.upper(), index, original, describe(mutation),
                                                   ours_text, peers_text))


if __name__ == "__main__":
    sys.exit(main())
