#!/usr/bin/env python3
"""Writes the seed corpus of the udf_reader fuzz target from images made by
mkudffs and genisoimage.  Run from the repository's top folder.  Each seed
holds the image's non-zero sectors as records of a 32-bit sector number and
the sector's 2048 bytes."""
import os
import struct
import subprocess
import tempfile


def encode(image):
    data = open(image, "rb").read()
    out = bytearray()
    for sector in range(len(data) // 2048):
        chunk = data[sector * 2048:(sector + 1) * 2048]
        if any(chunk) or sector == len(data) // 2048 - 1:
            out += struct.pack("<I", sector) + chunk
    return bytes(out)


def main():
    folder = os.path.join("fuzz", "corpus", "udf_reader")
    os.makedirs(folder, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        made = []
        for media, rev, size in (("hd", "0x0150", "1M"), ("hd", "0x0201", "1M"),
                                 ("cdr", "0x0150", "1M"), ("cdrw", "0x0150", "8M")):
            image = os.path.join(work, media + rev + ".img")
            subprocess.run(["truncate", "-s", size, image], check=True)
            subprocess.run(["mkudffs", "--blocksize=2048", "--media-type=" + media, "--udfrev=" + rev,
                            "--label=Seed", image], check=True, stdout=subprocess.DEVNULL)
            made.append((media + rev, image))
        tree = os.path.join(work, "tree")
        os.makedirs(os.path.join(tree, "dir", "sub"))
        for name, text in (("a.txt", b"hello"), ("dir/b.bin", b"b" * 5000), ("dir/sub/c", b"c" * 3000)):
            with open(os.path.join(tree, name), "wb") as f:
                f.write(text)
        bridge = os.path.join(work, "bridge.iso")
        subprocess.run(["genisoimage", "-quiet", "-udf", "-o", bridge, tree], check=True)
        made.append(("genisoimage", bridge))
        for name, image in made:
            with open(os.path.join(folder, name), "wb") as out:
                out.write(encode(image))


if __name__ == "__main__":
    main()
