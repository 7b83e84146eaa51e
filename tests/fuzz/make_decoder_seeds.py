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
KINDS = {"ARC": 1, "LZH": 2, "ZIP": 3, "ZOO": 4, "ARJ": 5, "HA": 7, "SQZ": 10, "HYP": 11, "UC2": 12}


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


def uc2_seeds():
    """UC2's streams (methods 2 to 5, whole): the real archives' central
    directories and master blocks (these against the built-in dictionary,
    which the target lacks: they decode to other bytes, through the same
    codes), and the members of the fixtures' writer, one with a delta
    filter."""
    bbs = os.path.join(HERE, "..", "fixtures", "bbs")
    uc2 = os.path.join(HERE, "..", "fixtures", "uc2")
    # directory, file, method, offset, stored size, declared size
    streams = [
        (bbs, "fast.uc2", 2, 3951, 66, 108), (bbs, "tight.uc2", 4, 3793, 68, 108),
        (bbs, "fast.uc2", 2, 39, 3902, 11776), (bbs, "stight.uc2", 5, 39, 3758, 11776),
        (uc2, "UC2PLAIN.UC2", 2, 29, 104, 189), (uc2, "UC2PLAIN.UC2", 31, 207, 20, 600),
    ]
    for directory, name, method, at, stored, size in streams:
        with open(os.path.join(directory, name), "rb") as f:
            data = f.read()[at:at + stored]
        seed = bytes([12]) + struct.pack("<H", method) + b"\0\0\0" + struct.pack("<I", size)[:3] + b"\0\0\x05" + data
        with open(os.path.join(OUT, "uc2-%d-%s-%d" % (method, name.lower().replace(".", "-"), at)), "wb") as s:
            s.write(seed)


class AceBits:
    """ACE's bits: 32-bit little-endian words, each from its top bit."""

    def __init__(self):
        self.bits = []

    def put(self, value, width):
        self.bits += [(value >> i) & 1 for i in range(width - 1, -1, -1)]
        return self

    def code(self, text):
        self.bits += [int(c) for c in text]
        return self

    def table(self, widths):
        """A code table giving each symbol of `widths` its width (distinct, 1
        to 4): width differences sent in a code of six, "0" to "11110", and
        "111110" a run of 4 to 19 differences of 0."""
        count = max(widths) + 1
        self.put(count - 1, 9).put(0, 4).put(5, 4)
        for i in range(6):
            self.put(i + 1, 3)
        previous = 0
        differences = []
        for symbol in range(count):
            width = widths.get(symbol, 0)
            differences.append(width if symbol == 0 else (width - previous) % 5)
            previous = width
        i = 0
        while i < len(differences):
            zeros = 0
            while i + zeros < len(differences) and differences[i + zeros] == 0 and zeros < 19:
                zeros += 1
            if zeros >= 4:
                self.code("111110").put(zeros - 4, 4)
                i += zeros
                continue
            self.code("1" * differences[i] + "0")
            i += 1
        return self

    def shortest_lengths(self):
        """The length code of one symbol, 0, its code one bit."""
        return self.put(0, 9).put(0, 4).put(0, 4).put(0, 3).code("0").put(0, 4)

    def of_width(self, width):
        return self.code("1" * (width - 1) + "0")

    def data(self):
        out = bytearray()
        for word in range(0, len(self.bits), 32):
            value = 0
            for i, bit in enumerate(self.bits[word:word + 32]):
                value |= bit << (31 - i)
            out += struct.pack("<I", value)
        return bytes(out)


def ace_seeds():
    """ACE's compressed comment (method FFFFh in the target) and 2.0's
    filters, made by hand: no writer here makes them."""
    widths = {ord("A"): 1, ord("B"): 2, 256: 3, 257: 4}
    comment = AceBits().put(7, 15).table(widths)
    for width in (1, 2, 3, 4):
        comment.of_width(width)
    mode = 283
    # A block of the change of mode alone, then one of bytes.
    exe = AceBits().table({mode: 1, 0xE8: 2}).shortest_lengths().put(1, 15).of_width(1).put(2, 8).put(1, 8)
    exe.table({ord("A"): 1, 0xE8: 2, 0: 3, ord("B"): 4}).shortest_lengths().put(7, 15)
    for width in (1, 2, 3, 3, 3, 3, 4):
        exe.of_width(width)
    delta = AceBits().table({mode: 1, 1: 2}).shortest_lengths().put(1, 15).of_width(1).put(1, 8).put(2, 8).put(4, 17)
    delta.table({1: 1, 2: 2}).shortest_lengths().put(8, 15)
    for width in (1, 1, 1, 1, 2, 2, 2, 2):
        delta.of_width(width)
    seeds = [("ace-comment", 0xFFFF, 0, comment.data()), ("ace-2-exe", 2, 7, exe.data()), ("ace-2-delta", 2, 8, delta.data())]
    for tag, method, size, data in seeds:
        seed = bytes([8]) + struct.pack("<H", method) + b"\0\0\0" + struct.pack("<I", size)[:3] + b"\0\0" + b"\x05" + data
        with open(os.path.join(OUT, tag), "wb") as s:
            s.write(seed)


if __name__ == "__main__":
    main()
    zip_seeds()
    bbs_seeds()
    ace_seeds()
    uc2_seeds()
