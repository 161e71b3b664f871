#!/bin/bash
# Saving in place beside xorriso growing the same image, on the same input in
# one run:
#   small edit: one small file added to an image of FILES files (default
#     60,000, about 887 MiB) with Rock Ridge and Joliet;
#   big edit: a 200 MiB file added and 5,000 files deleted in one save.
# Each run gives both programs a fresh copy of the image; the runs alternate
# and the medians of the pairs' time ratios are printed, with peak memory.
# One further run of each under strace counts write calls (to files; the
# terminal's are left out) and the bytes they wrote, beside the bytes of the
# image that changed (cmp, plus what it grew by).
#
#   bench/in_place_save.sh
# VREL names the program (default: the release build), WORK the work folder
# (default: a new one under $TMPDIR, removed at the end), RUNS the runs per
# edit (default 5), FILES the number of files.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
VREL=${VREL:-$here/build/release/cli/vrel}
RUNS=${RUNS:-5}
FILES=${FILES:-60000}
[ -x "$VREL" ] || { echo "in_place_save.sh: no vrel at $VREL (cmake --preset release && cmake --build --preset release)" >&2; exit 2; }
for tool in xorriso strace cmp; do
  command -v $tool >/dev/null || { echo "in_place_save.sh: $tool is missing" >&2; exit 2; }
done

if [ -n "${WORK:-}" ]; then
  mkdir -p "$WORK"; work=$WORK; keep=1
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/orvel-inplace.XXXXXX"); keep=0
fi
cleanup() { [ "$keep" = 1 ] || rm -rf "$work"; }
trap cleanup EXIT

# The tree: FILES files of about 15 KiB of random bytes in folders of 1,000.
folders=$(( (FILES + 999) / 1000 ))
if [ ! -f "$work/src.iso" ]; then
  echo "making $FILES files in $folders folders"
  rm -rf "$work/tree" "$work/pieces"
  mkdir -p "$work/tree" "$work/pieces"
  head -c $((FILES * 15500)) /dev/urandom | split -b 15500 -a 6 - "$work/pieces/f"
  ls "$work/pieces" | head -n "$FILES" | awk -v f="$folders" '{ print int((NR - 1) / 1000), $0 }' |
    while read -r folder name; do
      mkdir -p "$work/tree/d$folder"
      mv "$work/pieces/$name" "$work/tree/d$folder/$name.dat"
    done
  rm -rf "$work/pieces"
  xorriso -as mkisofs -quiet -R -J -o "$work/src.iso" "$work/tree" >/dev/null 2>&1
  rm -rf "$work/tree"
fi
head -c 3000 /dev/urandom > "$work/small.txt"
head -c $((200 * 1024 * 1024)) /dev/urandom > "$work/big.bin"
echo "image: $(du -m "$work/src.iso" | cut -f1) MiB; load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"

# Five folders of 1,000 files: 5,000 files deleted.
deleted_vrel=""; deleted_xorriso=""
for i in 0 1 2 3 4; do
  deleted_vrel+=" -d d$i"; deleted_xorriso+=" /d$i"
done

# run_pair NAME VREL_ARGS XORRISO_ARGS: RUNS alternating runs on fresh copies.
run_pair() {
  local name=$1 vargs=$2 xargs=$3 run
  rm -f "$work/ratios" "$work/peaks"
  for run in $(seq 1 "$RUNS"); do
    cp "$work/src.iso" "$work/v.iso"; cp "$work/src.iso" "$work/x.iso"; sync
    (cd "$work" && /usr/bin/time -f "%e %M" -o "$work/t.v" "$VREL" v.iso $vargs </dev/null >/dev/null 2>&1) || true
    (cd "$work" && /usr/bin/time -f "%e %M" -o "$work/t.x" xorriso -dev x.iso $xargs -commit >/dev/null 2>&1) || true
    read -r tv mv < <(tail -n 1 "$work/t.v"); read -r tx mx < <(tail -n 1 "$work/t.x")
    echo "$tv $tx" | awk '{ printf "%.4f\n", ($2 > 0) ? $1 / $2 : 0 }' >> "$work/ratios"
    echo "$mv $mx" >> "$work/peaks"
    printf '  %-6s run %d: vrel %6.2f s %7d KiB   xorriso %6.2f s %7d KiB\n' "$name" "$run" "$tv" "$mv" "$tx" "$mx"
  done
  printf '  %-6s median time ratio vrel/xorriso: %s   median peak KiB: vrel %s xorriso %s\n' "$name" \
    "$(sort -n "$work/ratios" | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')" \
    "$(cut -d' ' -f1 "$work/peaks" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')" \
    "$(cut -d' ' -f2 "$work/peaks" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')"
  # Writes: calls and bytes of every write to a file, and what changed.
  cp "$work/src.iso" "$work/v.iso"
  (cd "$work" && strace -f -qq -e trace=write,pwrite64,pwritev,pwritev2 -o "$work/strace.v" "$VREL" v.iso $vargs \
    </dev/null >/dev/null 2>&1) || true
  awk '/(write|pwrite64|pwritev2?)\((0|1|2),/ { next }
       /= [0-9]+$/ { calls++; bytes += $NF }
       END { printf "  %-6s vrel writes: %d calls, %.1f MB (%d bytes)\n", n, calls, bytes / 1e6, bytes }' n="$name" "$work/strace.v"
  local before after common changed
  before=$(stat -c %s "$work/src.iso"); after=$(stat -c %s "$work/v.iso")
  common=$(( before < after ? before : after ))
  # Bytes that differ, and the same counted in whole 2 KiB sectors.  Every
  # change inside the old image is written twice (record and image), so a
  # small edit writes a little over what it changes.
  local sectors
  read -r changed sectors < <( (cmp -l -n "$common" "$work/src.iso" "$work/v.iso" || true) |
    awk 'BEGIN { last = -1 } { n++; s = int(($1 - 1) / 2048); if (s != last) { k++; last = s } } END { print n + 0, k + 0 }')
  changed=$(( changed + (after > before ? after - before : 0) ))
  printf '  %-6s bytes of the image that changed: %.2f MB (%d bytes)\n' "$name" "$(echo "$changed" | awk '{ print $1 / 1e6 }')" "$changed"
  awk '/(write|pwrite64|pwritev2?)\((0|1|2),/ { next } /= [0-9]+$/ { bytes += $NF }
       END { printf "  %-6s bytes written per byte changed: %.3f\n", n, (c > 0) ? bytes / c : 0 }' n="$name" c="$changed" "$work/strace.v"
  sectors=$(( sectors + (after > before ? (after - before + 2047) / 2048 : 0) ))
  printf '  %-6s sectors of the image that changed: %d (%.2f MB)\n' "$name" "$sectors" \
    "$(echo "$sectors" | awk '{ print $1 * 2048 / 1e6 }')"
}

echo "small edit: vrel -a small.txt against xorriso -map small.txt /x"
run_pair small "-a small.txt" "-map small.txt /x"
echo "big edit: vrel -a big.bin and 5,000 files deleted, against xorriso the same"
run_pair big "-a big.bin$deleted_vrel" "-map big.bin /big.bin -rm_r$deleted_xorriso --"
