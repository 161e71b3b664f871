#!/usr/bin/env python3
"""Writes the seed corpus of the fat_image fuzz target: small volumes made by
mkfs.fat and filled by mcopy and mlabel (long, mixed-case and UTF-8 names,
folders three deep), with their trailing zero bytes cut off.  Run from the
repository's top folder."""
import os
import subprocess
import tempfile

GEOMETRIES = (
    ("fat12_512", ["-F", "12", "-S", "512", "-s", "1", "-r", "16"], 40),
    ("fat12_1024", ["-F", "12", "-S", "1024", "-s", "1", "-r", "32"], 48),
    ("fat12_2k_cluster", ["-F", "12", "-S", "512", "-s", "4", "-r", "16"], 64),
)


def fill(folder):
    os.makedirs(os.path.join(folder, "Long Folder Name", "second", "third"))
    files = {
        "README.TXT": b"plain 8.3 name\n",
        "mixed Case.txt": b"long name\n" * 20,
        "Long Folder Name/\u00e9t\u00e9.doc": b"utf-8 name\n",
        "Long Folder Name/second/third/deep file name.bin": bytes(range(256)) * 3,
    }
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)


def main():
    target = os.path.join("fuzz", "corpus", "fat_image")
    os.makedirs(target, exist_ok=True)
    env = dict(os.environ, LC_ALL="C.UTF-8", TZ="UTC", MTOOLS_SKIP_CHECK="1")
    with tempfile.TemporaryDirectory() as work:
        source = os.path.join(work, "src")
        fill(source)
        for name, options, kilobytes in GEOMETRIES:
            image = os.path.join(work, name + ".img")
            subprocess.run(["mkfs.fat", "-C", "-i", "12345678"] + options + [image, str(kilobytes)],
                           check=True, env=env, stdout=subprocess.DEVNULL)
            entries = [os.path.join(source, e) for e in sorted(os.listdir(source))]
            subprocess.run(["mcopy", "-s", "-i", image] + entries + ["::/"], check=True, env=env)
            subprocess.run(["mlabel", "-i", image, "::Seed"], check=True, env=env)
            data = open(image, "rb").read().rstrip(b"\0")
            with open(os.path.join(target, name + ".img"), "wb") as out:
                out.write(data)


if __name__ == "__main__":
    main()
