#!/usr/bin/env bash
# Writes the seed corpus of the save_record fuzz target: records left beside
# a small image by saves in place stopped after their k-th write (unsealed
# ones early, sealed ones late), each packed with the image as the stop left
# it.  Run from the repository's top folder with the built vrel:
#   fuzz/make_record_seeds.sh build/dev/cli/vrel
set -euo pipefail
vrel=$(realpath "$1")
out=fuzz/corpus/save_record
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out" "$work/tree/docs"
printf 'readme\n' >"$work/tree/readme.txt"
head -c 3000 /dev/zero | tr '\0' 'd' >"$work/tree/docs/notes.txt"
head -c 6000 /dev/zero | tr '\0' 'a' >"$work/added.bin"
SOURCE_DATE_EPOCH=0 genisoimage -quiet -no-pad -R -J -V SEEDS -o "$work/source.iso" "$work/tree"

# pack NAME: the image's length, the image, the record.
pack() {
  local image="$work/img.iso" record="$work/.img.iso.orvel-save"
  [[ -f "$record" ]] || return 0
  python3 - "$image" "$record" "$out/$1" <<'PY'
import struct, sys
image = open(sys.argv[1], "rb").read()
record = open(sys.argv[2], "rb").read()
open(sys.argv[3], "wb").write(struct.pack("<I", len(image)) + image + record)
PY
}

# Every stop until the save runs through: the early ones leave unsealed
# records, the last ones sealed records over an image half written.
k=1
while :; do
  cp "$work/source.iso" "$work/img.iso"
  rm -f "$work/.img.iso.orvel-save"
  code=0
  (cd "$work" && ORVEL_STOP_AFTER_WRITES=$k "$vrel" img.iso -a added.bin -d readme.txt -c newdir \
     </dev/null >/dev/null 2>&1) || code=$?
  [[ $code -eq 119 ]] || break
  ((k % 6 == 1)) && pack "stop_after_$k"
  k=$((k + 1))
done
