#!/usr/bin/env python3
"""Holds arcscan --test's verdicts on RAR members' data against `lsar -t`'s,
member by member, on the RAR archives in tests/fixtures/rar and on copies of
them with one byte of a member's data flipped (fixed seed).

Usage:
    python3 bench/rar_data_agreement.py [--flips N] [--seed S] [--arcscan PATH]

Each archive (and each copy, alone in a folder of its own, so that no
sibling reads as its next volume) is tested by both. A member is matched by
its name. arcscan's answer is ok, fail (a CRC error or damage) or not
checked; lsar's is ok, fail, or none (a directory or link it does not test,
a password it asks for). The table counts the members both judge and where
they agree, then lists every member where they do not.
"""
import argparse
import json
import os
import random
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def arcscan_members(arcscan, path):
    out = subprocess.run([arcscan, "--test", "--json", path], capture_output=True, text=True, errors="replace").stdout
    members = {}
    for line in out.splitlines():
        record = json.loads(line)
        if record.get("type") != "entry":
            continue
        data = record.get("data")
        verdict = "ok" if data == "ok" else "not checked" if data == "not checked" else "fail"
        members[record["name"].rstrip("/")] = (verdict, record.get("data_problem", ""), record.get("data_offset"),
                                               record.get("stored_size"))
    return members


def lsar_members(path):
    try:
        out = subprocess.run(["lsar", "-t", path], capture_output=True, text=True, errors="replace", timeout=60).stdout
    except subprocess.TimeoutExpired:
        return {}
    members = {}
    for line in out.splitlines()[1:]:
        match = re.match(r"^(.*?)\.\.\. ?(.*)$", line)
        if not match:
            continue
        name, said = match.group(1).rstrip("/"), match.group(2)
        if said.startswith("OK"):
            members[name] = "ok"
        elif "password" in said or said == "":
            members[name] = "none"
        else:
            members[name] = "fail"
    return members


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--flips", type=int, default=4, help="copies per member with data")
    parser.add_argument("--seed", type=int, default=34)
    parser.add_argument("--arcscan", default=os.path.join(ROOT, "build", "arcscan"))
    args = parser.parse_args()
    random.seed(args.seed)
    folder = os.path.join(ROOT, "tests", "fixtures", "rar")
    originals = sorted(f for f in os.listdir(folder) if f.endswith((".rar", ".exe")))
    counts = {"members": 0, "both judged": 0, "agree": 0, "both fail": 0, "ours not checked": 0, "lsar none": 0}
    disagreements = []
    with tempfile.TemporaryDirectory() as work:
        cases = []
        for name in originals:
            path = os.path.join(folder, name)
            cases.append((name, "original", path))
            bytes_ = open(path, "rb").read()
            for member, (_, _, offset, stored) in arcscan_members(args.arcscan, path).items():
                if offset is None or not stored or stored <= 0 or offset + stored > len(bytes_):
                    continue
                for flip in range(args.flips):
                    at = offset + random.randrange(stored)
                    copy = bytearray(bytes_)
                    copy[at] ^= 1 << random.randrange(8)
                    place = os.path.join(work, "%s.%d.%d" % (name, at, flip))
                    os.mkdir(place)
                    target = os.path.join(place, name)
                    open(target, "wb").write(copy)
                    cases.append((name, "byte %d of %s" % (at, member), target))
        for name, what, path in cases:
            ours = arcscan_members(args.arcscan, path)
            theirs = lsar_members(path)
            for member, (verdict, problem, _, _) in ours.items():
                counts["members"] += 1
                peer = theirs.get(member, "none")
                if verdict == "not checked":
                    counts["ours not checked"] += 1
                if peer == "none":
                    counts["lsar none"] += 1
                if verdict == "not checked" or peer == "none":
                    continue
                counts["both judged"] += 1
                if verdict == peer:
                    counts["agree"] += 1
                    counts["both fail"] += verdict == "fail"
                else:
                    disagreements.append("%s (%s): %s: arcscan %s (%s), lsar %s" % (name, what, member, verdict,
                                                                                    problem, peer))
    print("| archives | members | both judged | agree | of which both fail | arcscan not checked | lsar no answer |")
    print("|---|---|---|---|---|---|---|")
    print("| %d (%d originals) | %d | %d | %d | %d | %d | %d |" % (
        len(cases), len(originals), counts["members"], counts["both judged"], counts["agree"], counts["both fail"],
        counts["ours not checked"], counts["lsar none"]))
    for line in disagreements:
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
