#!/usr/bin/env bash
# Writes the seed corpus of the save_record fuzz target: records left beside
# a small image by saves in place stopped after their k-th write (unsealed
# ones early, sealed ones late), each packed with the image as the stop left
# it, under each of the image's names (a plain image, a raw track of 2352-byte
# sectors, one the generic reader takes), and the sealed ones also cut short,
# with a damaged header and in the older record forms.  Run from the repository's top folder with the built
# vrel:
#   fuzz/make_record_seeds.sh build/dev/cli/vrel
set -euo pipefail
vrel=$(realpath "$1")
out=fuzz/corpus/save_record
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out" "$work/tree/docs"
rm -f "$out"/*
printf 'readme\n' >"$work/tree/readme.txt"
head -c 3000 /dev/zero | tr '\0' 'd' >"$work/tree/docs/notes.txt"
head -c 6000 /dev/zero | tr '\0' 'a' >"$work/added.bin"
SOURCE_DATE_EPOCH=0 genisoimage -quiet -no-pad -R -J -V SEEDS -o "$work/source.iso" "$work/tree"

# The same volume as a raw Mode 1 track: sync, address and mode before each
# sector's user bytes, its EDC and ECC left zero (the reader takes them so;
# a save completes every sector it writes).
python3 - "$work/source.iso" "$work/source.bin" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
out = bytearray()
for n in range(len(data) // 2048):
    lba = n + 150
    m, s, f = lba // 4500, lba // 75 % 60, lba % 75
    bcd = lambda v: (v // 10) << 4 | v % 10
    out += b"\x00" + b"\xff" * 10 + b"\x00" + bytes([bcd(m), bcd(s), bcd(f), 1])
    out += data[n * 2048:(n + 1) * 2048] + b"\x00" * 288
open(sys.argv[2], "wb").write(out)
PY
cp "$work/source.iso" "$work/source.img"

# pack NAME SWITCHES EXT: the switches byte, the image's length, the image,
# the record; with the record also in the older forms when it is sealed.
pack() {
  local image="$work/img.$3" record="$work/.img.$3.orvel-save"
  [[ -f "$record" ]] || return 0
  python3 - "$image" "$record" "$out/$1" "$2" <<'PY'
import struct, sys, zlib
image = open(sys.argv[1], "rb").read()
record = open(sys.argv[2], "rb").read()
switches = int(sys.argv[4])
def write(name, rec, sw):
    open(name, "wb").write(bytes([sw]) + struct.pack("<I", len(image)) + image + rec)
write(sys.argv[3], record, switches)
if len(record) < 4096 + 64 or record[-64:-56] != b"ORVSEAL4":
    sys.exit(0)
# Cut inside its trailer (read through its stamp), and with its header's
# magic damaged (the image then shows whether it holds the save).
write(sys.argv[3] + "_cut", record[:-20], switches)
write(sys.argv[3] + "_no_magic", b"X" + record[1:], switches)
# The form before: no checksums of parts, no stamp.
t = record[-64:]
data, entries = struct.unpack_from("<QQ", t, 8)
samples = struct.unpack_from("<I", t, 40)[0]
index = 4096 + data
lists = record[index:index + entries * 28 + samples * 16]
head = bytearray(record[:4096])
head[0:8] = b"ORVSAVE3"
struct.pack_into("<I", head, 56, zlib.crc32(bytes(head[:56])))
head[2048:2112] = bytes(64)
trailer = bytearray(t)
trailer[0:8] = b"ORVSEAL3"
trailer[56:64] = b"ORVSEAL3"
struct.pack_into("<Q", trailer, 48, 0)
crc = zlib.crc32(bytes(head[:2048]))
crc = zlib.crc32(lists, crc)
crc = zlib.crc32(bytes(trailer[:44]), crc)
struct.pack_into("<I", trailer, 44, crc)
write(sys.argv[3] + "_whole_pieces", bytes(head) + record[4096:index] + lists + bytes(trailer), switches)
# The older form still: byte pieces without checksums, 12-byte entries,
# the trailer's checksum over everything before it.
old = bytearray(4096)
old[0:8] = b"ORVSAVE2"
old[8:36] = record[8:36]
struct.pack_into("<I", old, 36, zlib.crc32(bytes(old[:36])))
body = bytearray()
placed = bytearray()
for i in range(entries):
    off, length, at = struct.unpack_from("<QIQ", lists, i * 28)
    body += record[4096 + at:4096 + at + length]
    placed += struct.pack("<QI", off, length)
old2 = bytes(old) + bytes(body) + bytes(placed)
tr = bytearray(64)
tr[0:8] = b"ORVSEAL2"
struct.pack_into("<QQQ", tr, 8, len(body), entries, struct.unpack_from("<Q", t, 24)[0])
struct.pack_into("<I", tr, 32, zlib.crc32(old2 + bytes(tr[:32])))
write(sys.argv[3] + "_older", old2 + bytes(tr), switches)
PY
}

# Every stop until the save runs through: the early ones leave unsealed
# records, the last ones sealed records over an image half written.
# sweep EXT SWITCHES EVERY
sweep() {
  local k=1 code
  while :; do
    cp "$work/source.$1" "$work/img.$1"
    rm -f "$work/.img.$1.orvel-save"
    code=0
    (cd "$work" && ORVEL_STOP_AFTER_WRITES=$k "$vrel" "img.$1" -a added.bin -d readme.txt -c newdir \
       </dev/null >/dev/null 2>&1) || code=$?
    [[ $code -eq 119 ]] || break
    ((k % $3 == 1)) && pack "$1_stop_after_$k" "$2" "$1"
    k=$((k + 1))
  done
}
sweep iso 4 12
sweep bin 6 4
sweep img 5 4

# Images with no record beside them (the input ends with the image): the
# open and the save in place run as over any image, an Apple hybrid's
# among them.
SOURCE_DATE_EPOCH=0 genisoimage -quiet -no-pad -R -J -hfs -V SEEDS -o "$work/hybrid.iso" "$work/tree" 2>/dev/null
bare() {
  python3 - "$1" "$out/$2" "$3" <<'PY'
import struct, sys
image = open(sys.argv[1], "rb").read()
open(sys.argv[2], "wb").write(bytes([int(sys.argv[3])]) + struct.pack("<I", len(image)) + image)
PY
}
bare "$work/source.iso" iso_no_record 0
bare "$work/source.bin" bin_no_record 2
bare "$work/source.img" img_no_record 1
bare "$work/hybrid.iso" hybrid_no_record 0
