#!/usr/bin/env python3
"""Writes the seed corpora of the image-stream fuzz targets (iso_file,
bin_file, cif_file, apple_probe).  Run from the repository's top folder; the
seeds are small and mostly zeros."""
import os
import struct


def descriptor(kind, ident=b"CD001", version=1):
    return bytes([kind]) + ident + bytes([version])


def sector(payload, size=2048):
    return payload + bytes(size - len(payload))


def raw_sector(lba, mode, user):
    frames = lba + 150
    bcd = lambda v: (v // 10) * 16 + v % 10
    head = b"\x00" + b"\xff" * 10 + b"\x00" + bytes([bcd(frames // 4500), bcd(frames // 75 % 60), bcd(frames % 75), mode])
    if mode == 2:
        head += b"\x00\x00\x08\x00\x00\x00\x08\x00"
    return (head + sector(user)).ljust(2352, b"\x00")


def write(target, name, data):
    folder = os.path.join("fuzz", "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data)


# iso_file: a plain image, one that starts with its descriptors, one behind a
# header, a UDF-only start and a boot record first.
plain = bytes(16 * 2048) + sector(descriptor(1)) + sector(descriptor(255))
write("iso_file", "plain", plain)
write("iso_file", "no_system_area", sector(descriptor(1)) + sector(descriptor(255)))
write("iso_file", "header512", bytes(512) + plain)
write("iso_file", "udf_only", sector(descriptor(0, b"BEA01")) + sector(descriptor(0, b"NSR02")) + sector(descriptor(0, b"TEA01")))
write("iso_file", "boot_record_first", sector(descriptor(0)) + sector(descriptor(1)))

# bin_file: raw tracks of both modes and a track with a form 2 sector.
track1 = b"".join(raw_sector(i, 1, descriptor(1) if i == 16 else descriptor(255) if i == 17 else b"") for i in range(19))
track2 = b"".join(raw_sector(i, 2, descriptor(1) if i == 16 else descriptor(255) if i == 17 else b"") for i in range(19))
write("bin_file", "mode1", track1)
write("bin_file", "mode2", track2)
form2 = bytearray(track2)
form2[18 * 2352 + 18] = form2[18 * 2352 + 22] = 0x20
write("bin_file", "mode2_form2", bytes(form2))
write("bin_file", "header_in_front", bytes(100) + track1[:18 * 2352])

# cif_file: strides 2048, 2336 and 2352, and one too wide.
write("cif_file", "stride2048", sector(descriptor(1)) + sector(descriptor(255)))
write("cif_file", "stride2336", (bytes(8) + sector(descriptor(1))).ljust(2336, b"\x00") + bytes(8) + sector(descriptor(255)) + bytes(280))
write("cif_file", "stride2352", track1[16 * 2352:])
write("cif_file", "stride2448", sector(descriptor(1), 2448) + sector(descriptor(255)))


# apple_probe: bare volumes and both map formats.
def pm_entry(count, start, blocks, kind):
    return (b"PM" + bytes(2) + struct.pack(">III", count, start, blocks) + bytes(32) + kind.ljust(32, b"\x00")).ljust(512, b"\x00")


write("apple_probe", "hfsplus", bytes(1024) + b"H+" + bytes(1534))
write("apple_probe", "hfs", bytes(1024) + b"BD" + bytes(1534))
pm = bytes(512) + pm_entry(3, 1, 3, b"Apple_partition_map") + pm_entry(3, 8, 4, b"Apple_Free") + pm_entry(3, 8, 8, b"Apple_HFS")
pm = pm.ljust(8 * 512 + 1024, b"\x00") + b"H+" + bytes(1534)
write("apple_probe", "partition_map", pm)
ts = bytearray(4 * 512)
ts[512:514] = b"TS"
ts[514:526] = struct.pack(">II", 3, 4) + b"TFS1"
ts += bytes(1024)
ts[3 * 512 + 1024:3 * 512 + 1026] = b"BD"
write("apple_probe", "old_map", bytes(ts))
