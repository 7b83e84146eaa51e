#!/usr/bin/env python3
"""Makes the large archives the benchmark lists, under bench/out/ (not
committed). Real archivers make ZIP, ARJ, LZH and ARC; ZOO is written here,
as no packaged archiver makes it. No network is needed.

Usage: python3 bench/make_archives.py [--force]
Needs: zip, arj, arc, jlha (Debian packages zip, arj, arc, jlha-utils).

  ZIP100K.ZIP   100,000 small stored members            (zip -0)
  ZIP64K.ZIP    2,000 stored members of 64 KiB each     (zip -0)
  ARJ20K.ARJ    20,000 small members                    (arj -m0)
  LZH20K.LZH    20,000 small members, level-1 headers   (jlha a1)
  ARC5K.ARC     5,000 small members                     (arc a)
  ZOO20K.ZOO    20,000 small members                    (written here)
  RAR20K.RAR    20,000 small stored members of RAR 3    (tests/fixtures/gen_rar.py)
  collection/   10,000 small archives of every kind, with lower-case and
                mixed-case file names as a Linux collection has them
"""
import os
import random
import shutil
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "out")
WORK = os.path.join(OUT, "work")

# 2024-03-15 10:20:30 in DOS form, and as a Unix time for the archivers
DOS_DATE = (44 << 9) | (3 << 5) | 15
DOS_TIME = (10 << 11) | (20 << 5) | (30 // 2)
STAMP = 1710498030

ENV = dict(os.environ, TZ="UTC", LC_ALL="C")


def run(argv, cwd):
    subprocess.run(argv, cwd=cwd, env=ENV, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)


def member_text(i):
    return ("member %d of a benchmark archive\r\n" % i).encode()


def put_files(directory, names, content):
    """Writes the members to list; returns their names in a fixed order."""
    shutil.rmtree(directory, ignore_errors=True)
    os.makedirs(directory)
    for i, name in enumerate(names):
        path = os.path.join(directory, name)
        with open(path, "wb") as f:
            f.write(content(i))
        os.utime(path, (STAMP, STAMP))
    return names


def write_list(directory, names):
    path = os.path.join(directory, "..", os.path.basename(directory) + ".list")
    with open(path, "w") as f:
        f.write("".join(n + "\n" for n in names))
    return os.path.abspath(path)


def dos_names(count, extension):
    return ["F%07d.%s" % (i, extension) for i in range(count)]


# ------------------------------------------------------------------ archivers
def make_zip(target, names, content):
    src = os.path.join(WORK, os.path.basename(target))
    put_files(src, names, content)
    listfile = write_list(src, names)
    with open(listfile, "rb") as names_in:
        subprocess.run(["zip", "-q", "-X", "-0", target, "-@"], cwd=src, env=ENV, check=True, stdin=names_in)


def make_arj(target, names, content):
    src = os.path.join(WORK, os.path.basename(target))
    put_files(src, names, content)
    listfile = write_list(src, names)
    run(["arj", "a", "-m0", "-y", target, "!" + listfile], src)


def make_lzh(target, names, content):
    src = os.path.join(WORK, os.path.basename(target))
    put_files(src, names, content)
    # jlha takes its names on the command line; a few thousand at a time.
    for start in range(0, len(names), 2000):
        run(["jlha", "a1q", target] + names[start:start + 2000], src)
    # jlha keeps the archive as it was before each addition.
    backup = os.path.splitext(target)[0] + ".bak"
    if os.path.exists(backup):
        os.remove(backup)


def make_arc(target, names, content):
    src = os.path.join(WORK, os.path.basename(target))
    put_files(src, names, content)
    run(["arc", "a", target] + names, src)


# ------------------------------------------------------------------ ZOO
ZOO_TAG = struct.pack("<I", 0xFDC4A7DC)
ZOO_LEADER = b"@)#(\0"
ZOO_ENTRY_LEN = 51
ZOO_HEADER_LEN = 42


def crc16(data):
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def zoo_archive(members):
    """members: (name, data). Entries and data in file order, as zoo writes."""
    text = b"ZOO 2.10 Archive.\x1a".ljust(20, b"\0")
    out = [text + ZOO_TAG + struct.pack("<Ii", ZOO_HEADER_LEN, -ZOO_HEADER_LEN) +
           bytes([2, 0, 1]) + struct.pack("<IH", 0, 0) + b"\0"]
    pos = ZOO_HEADER_LEN
    for name, data in members:
        nxt = pos + ZOO_ENTRY_LEN + len(ZOO_LEADER) + len(data)
        data_off = pos + ZOO_ENTRY_LEN + len(ZOO_LEADER)
        field = name[:13].ljust(13, b"\0")
        out.append(ZOO_TAG + bytes([1, 0]) +
                   struct.pack("<IIHHHII", nxt, data_off, DOS_DATE, DOS_TIME, crc16(data), len(data), len(data)) +
                   bytes([2, 0, 0, 0]) + struct.pack("<IH", 0, 0) + field + ZOO_LEADER + data)
        pos = nxt
    out.append(ZOO_TAG + b"\x01" + bytes(ZOO_ENTRY_LEN - 5))
    return b"".join(out)


def make_zoo(target, names, content):
    with open(target, "wb") as f:
        f.write(zoo_archive([(n.encode(), content(i)) for i, n in enumerate(names)]))


# ------------------------------------------------------------------ collection
KINDS = [("zip", make_zip), ("lzh", make_lzh), ("arc", make_arc), ("arj", make_arj), ("zoo", make_zoo)]
WORDS = ["game", "util", "demo", "text", "font", "disk", "tool", "art", "mod", "bbs", "door", "pic"]


def collection_name(rng, i, extension):
    word = rng.choice(WORDS)
    style = i % 3
    if style == 0:
        return "%s%04d.%s" % (word, i, extension)                       # all lower case
    if style == 1:
        return "%s%04d.%s" % (word.capitalize(), i, extension.capitalize())  # mixed case
    return "%s_%d.%s" % (word.capitalize(), i, extension)               # mixed, lower-case extension


def make_collection(directory, count):
    rng = random.Random(5)
    templates = []
    tdir = os.path.join(WORK, "templates")
    os.makedirs(tdir, exist_ok=True)
    for kind, maker in KINDS:
        for t in range(6):
            members = 1 + 3 * t
            target = os.path.join(tdir, "T%d.%s" % (t, kind.upper()))
            if os.path.exists(target):
                os.remove(target)
            names = ["%s%d.%s" % (rng.choice(WORDS).upper(), j, rng.choice(["TXT", "EXE", "DAT", "DOC"]))
                     for j in range(members)]
            names = sorted(set(names))
            maker(target, names, lambda i: member_text(i) * (1 + i % 5))
            templates.append((kind, target))
    shutil.rmtree(directory, ignore_errors=True)
    os.makedirs(directory)
    for i in range(count):
        kind, template = templates[i % len(templates)]
        # Some ARC archives carry the PAK extension, as they did.
        extension = "pak" if kind == "arc" and i % 4 == 0 else kind
        shutil.copyfile(template, os.path.join(directory, collection_name(rng, i, extension)))


def make_rar(target, count):
    """No RAR writer is packaged: the fixtures' generator writes stored members."""
    generator = os.path.join(HERE, "..", "tests", "fixtures", "gen_rar.py")
    subprocess.run([sys.executable, generator, "--many", str(count), target], check=True)


# ------------------------------------------------------------------ main
def main():
    force = "--force" in sys.argv[1:]
    os.makedirs(WORK, exist_ok=True)
    small = member_text
    big = lambda i: random.Random(i).randbytes(64 * 1024)
    jobs = [
        ("ZIP100K.ZIP", lambda t: make_zip(t, dos_names(100000, "TXT"), small)),
        ("ZIP64K.ZIP", lambda t: make_zip(t, dos_names(2000, "BIN"), big)),
        ("ARJ20K.ARJ", lambda t: make_arj(t, dos_names(20000, "TXT"), small)),
        ("LZH20K.LZH", lambda t: make_lzh(t, dos_names(20000, "TXT"), small)),
        ("ARC5K.ARC", lambda t: make_arc(t, dos_names(5000, "TXT"), small)),
        ("ZOO20K.ZOO", lambda t: make_zoo(t, dos_names(20000, "TXT"), small)),
        ("RAR20K.RAR", lambda t: make_rar(t, 20000)),
    ]
    for name, make in jobs:
        target = os.path.join(OUT, name)
        if os.path.exists(target) and not force:
            continue
        if os.path.exists(target):
            os.remove(target)
        print("making", name, flush=True)
        make(target)
    collection = os.path.join(OUT, "collection")
    if force or not os.path.isdir(collection) or len(os.listdir(collection)) != 10000:
        print("making collection/ (10,000 archives)", flush=True)
        make_collection(collection, 10000)
    shutil.rmtree(WORK, ignore_errors=True)


if __name__ == "__main__":
    main()
