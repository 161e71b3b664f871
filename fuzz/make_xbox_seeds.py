#!/usr/bin/env python3
"""Writes the seed corpus of the xbox_reader fuzz target.  Run from the
repository's top folder.  The images are built here from the format alone:
a header at sector 32 and directories as search trees (one balanced, one a
plain list with sector filler and all links 0, one with a loop back to its
own directory).  Each seed holds the image's non-zero sectors as records of
a 32-bit sector number and the sector's 2048 bytes.  One small whole image
also joins the iso_open corpus, so the full open path sees an Xbox disc."""
import os
import struct

SECTOR = 2048


def entry(name, sector, size, attributes, left=0, right=0):
    raw = struct.pack("<HHIIBB", left, right, sector, size, attributes, len(name)) + name
    return raw + b"\xff" * (-len(raw) % 4)


def header(root_sector, root_size):
    first = bytearray(SECTOR)
    first[0:20] = b"MICROSOFT*XBOX*MEDIA"
    first[20:28] = struct.pack("<II", root_sector, root_size)
    first[2028:2048] = b"MICROSOFT*XBOX*MEDIA"
    second = bytearray(SECTOR)
    second[0:7] = b"QWIX001"
    return bytes(first), bytes(second)


def pad(data):
    return data + b"\xff" * (-len(data) % SECTOR)


def seed(sectors):
    out = bytearray()
    for number in sorted(sectors):
        out += struct.pack("<I", number) + sectors[number].ljust(SECTOR, b"\0")
    return bytes(out)


def balanced():
    # Root at 300: "b" (folder at 301) with left "a.txt" and right "c.bin".
    a = entry(b"a.txt", 310, 5, 0)
    c = entry(b"c.bin", 311, 3000, 0x02)
    b_entry = entry(b"b", 301, 16, 0x10, left=len(entry(b"b", 0, 0, 0)) // 4,
                    right=(len(entry(b"b", 0, 0, 0)) + len(a)) // 4)
    root = b_entry + a + c
    sub = entry(b"x", 313, 1, 0)
    h1, h2 = header(300, len(root))
    return {32: h1, 33: h2, 300: pad(root), 301: pad(sub), 310: b"hello", 311: b"C" * 2048,
            312: b"C" * 952, 313: b"x"}


def listed():
    # Forty entries in storage order, links all 0, filler at sector ends.
    data = bytearray()
    for i in range(40):
        e = entry(b"entry %02d " % i + b"n" * (i % 50), 400 + i, 7, 0)
        if len(data) % SECTOR + len(e) > SECTOR:
            data += b"\xff" * (-len(data) % SECTOR)
        data += e
    h1, h2 = header(350, len(data))
    sectors = {32: h1, 33: h2}
    padded = pad(bytes(data))
    for k in range(len(padded) // SECTOR):
        sectors[350 + k] = padded[k * SECTOR:(k + 1) * SECTOR]
    for i in range(40):
        sectors[400 + i] = b"data %02d" % i
    return sectors


def looped():
    # A folder naming its own parent's directory, and links that point back.
    loop = entry(b"loop", 300, 40, 0x10, right=5)
    f = entry(b"f", 301, 3, 0, left=0, right=5)
    root = loop + f
    h1, h2 = header(300, len(root))
    return {32: h1, 33: h2, 300: pad(root), 301: b"abc"}


def whole_image():
    # 36 sectors: the placeholder descriptors our writer puts at 16-17 (the
    # plain ISO container finds its start by them), header, root, one file.
    image = bytearray(36 * SECTOR)
    image[16 * SECTOR:16 * SECTOR + 7] = b"\x01CD001\x01"
    image[17 * SECTOR:17 * SECTOR + 7] = b"\xffCD001\x01"
    root = entry(b"default.xbe", 35, 5, 0, right=len(entry(b"default.xbe", 0, 0, 0)) // 4) + entry(b"media", 0, 0, 0x10)
    h1, h2 = header(34, len(root))
    image[32 * SECTOR:34 * SECTOR] = h1 + h2
    image[34 * SECTOR:35 * SECTOR] = pad(root)
    image[35 * SECTOR:35 * SECTOR + 5] = b"hello"
    return bytes(image)


def main():
    with open(os.path.join("fuzz", "corpus", "iso_open", "xbox_small.iso"), "wb") as out:
        out.write(whole_image())
    folder = os.path.join("fuzz", "corpus", "xbox_reader")
    os.makedirs(folder, exist_ok=True)
    for name, sectors in (("balanced", balanced()), ("listed", listed()), ("looped", looped())):
        with open(os.path.join(folder, name), "wb") as out:
            out.write(seed(sectors))


if __name__ == "__main__":
    main()
