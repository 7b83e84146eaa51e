#!/usr/bin/env python3
"""Writes the decoders' fuzz seeds into tests/fuzz/decoder_corpus: the first
1 KiB of each member's data in tests/fixtures/methods (MEMBERS.txt) and in
the ZIPs of tests/fixtures/memberdata (read from their local headers), in
the decoder target's input layout (see decoder_target.cpp).

Usage: python3 tests/fuzz/make_decoder_seeds.py
"""
import glob
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
METHODS = os.path.join(HERE, "..", "fixtures", "methods")
MEMBERDATA = os.path.join(HERE, "..", "fixtures", "memberdata")
OUT = os.path.join(HERE, "decoder_corpus")
KINDS = {"ARC": 1, "LZH": 2, "ZIP": 3, "ZOO": 4, "ARJ": 5, "HA": 7, "SQZ": 10, "HYP": 11}


def main():
    os.makedirs(OUT, exist_ok=True)
    seen = set()
    with open(os.path.join(METHODS, "MEMBERS.txt")) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            archive, member, kind, method, at, stored, original = line.split()[:7]
            key = (kind, method, member)
            if key in seen:
                continue
            seen.add(key)
            with open(os.path.join(METHODS, archive), "rb") as a:
                a.seek(int(at))
                data = a.read(min(int(stored), 1024))
            if kind == "LZH":
                head = method.encode()
            else:
                head = struct.pack("<H", int(method)) + b"\0\0\0"
            # The declared size as it is when the whole member is there.
            size = int(original) if len(data) == int(stored) else min(int(original), 1 << 20)
            seed = bytes([KINDS[kind]]) + head + struct.pack("<I", size)[:3] + b"\0\0" + b"\x05" + data
            name = "%s-%s-%s" % (kind.lower(), method.strip("-"), member.lower().replace(".", "-"))
            with open(os.path.join(OUT, name), "wb") as s:
                s.write(seed)


def zip_seeds():
    """Each member of a data method (not stored, not encrypted) of the ZIPs."""
    seen = set()
    for path in sorted(glob.glob(os.path.join(MEMBERDATA, "*.ZIP"))):
        with open(path, "rb") as f:
            data = f.read()
        at = 0
        while data[at:at + 4] == b"PK\x03\x04":
            flags, method = struct.unpack_from("<HH", data, at + 6)
            stored, original, name_length, extra_length = struct.unpack_from("<IIHH", data, at + 18)
            start = at + 30 + name_length + extra_length
            name = data[at + 30:at + 30 + name_length].decode()
            at = start + stored
            if flags & 0x0008 or flags & 0x0001 or method == 0 or original == 0 or method not in (1, 2, 3, 4, 5, 6, 8, 9, 12, 14, 95, 98):
                continue
            key = (method, flags & 0x0006, name)
            if key in seen:
                continue
            seen.add(key)
            member = data[start:start + min(stored, 1024)]
            size = original if len(member) == stored else min(original, 1 << 20)
            seed = bytes([3]) + struct.pack("<H", method) + b"\0\0\0" + struct.pack("<I", size)[:3] + \
                struct.pack("<H", flags) + b"\x05" + member
            tag = "%d-f%d-%s" % (method, flags & 0x0006, name.lower().replace(".", "-"))
            with open(os.path.join(OUT, "zip-" + tag), "wb") as s:
                s.write(seed)


def bbs_seeds():
    """The compressed members of the BBS-era samples whose methods are
    decoded (ACE's, a squeezed file's), whole: each is a few KiB."""
    bbs = os.path.join(HERE, "..", "fixtures", "bbs")
    # file, kind, method, data offset, original size (a squeezed file's: a
    # bound), the header's parameter word
    members = [
        ("license1.ace", 8, 1, 95, 11357, 0x000A),
        ("license2.ace", 8, 2, 95, 11357, 0x000A),
        ("license.sq", 9, 0, 12, 2 * 11357, 0),
        ("license.sq2", 9, 0, 25, 2 * 11357, 0),
    ]
    for name, kind, method, at, size, word in members:
        with open(os.path.join(bbs, name), "rb") as f:
            data = f.read()
        end = len(data)
        if kind == 8:
            end = at + struct.unpack_from("<I", data, at - 35)[0]  # the stored size, 7 bytes into the 42-byte header
        seed = bytes([kind]) + struct.pack("<H", method) + b"\0\0\0" + struct.pack("<I", size)[:3] + \
            struct.pack("<H", word) + b"\x05" + data[at:end]
        tag = "%s-%d-%s" % ({8: "ace", 9: "sq"}[kind], method, name.lower().replace(".", "-"))
        with open(os.path.join(OUT, tag), "wb") as s:
            s.write(seed)


if __name__ == "__main__":
    main()
    zip_seeds()
    bbs_seeds()
