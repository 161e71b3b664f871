#!/bin/bash
# Whole-program comparison of vrel with the limits of the machine and with
# its peers, on the same data in one run:
#   building an image of a large tree (and with UDF and HFS+ as well) beside
#     the copy limit (every source byte read and written once), xorriso and
#     genisoimage; peak memory beside xorriso's;
#   ISO level 1 short names for 30,000 and 100,000 names of one prefix;
#   extracting the whole image beside 7zz and beside cp -r of the result;
#   opening the image (loading its tree) beside isoinfo listing it.
# Each measure is printed with its ratio to the one it is paired with.
#
#   bench/peers.sh [SRC]
# SRC: the tree to use; without it, a hard-linked copy of the regular files
# of /usr/share is made in the work folder.  VREL names the program
# (default: the release build), WORK the work folder (default: a new one
# under $TMPDIR, removed at the end).  PEERS_4G=1 adds the extraction of one
# file of 4 GiB (needs about 20 GiB free), PEERS_4G=only runs that alone;
# PEERS_4G_RUNS sets its number of runs (default 5).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
VREL=${VREL:-$here/build/release/cli/vrel}
[ -x "$VREL" ] || { echo "peers.sh: no vrel at $VREL (cmake --preset release && cmake --build --preset release)" >&2; exit 2; }
for tool in xorriso genisoimage 7zz isoinfo; do
  command -v $tool >/dev/null || { echo "peers.sh: $tool is missing (scripts/setup.sh installs it)" >&2; exit 2; }
done

if [ -n "${WORK:-}" ]; then
  mkdir -p "$WORK"; work=$WORK; keep=1
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/orvel-peers.XXXXXX"); keep=0
fi
cleanup() { [ "$keep" = 1 ] || rm -rf "$work"; }
trap cleanup EXIT

# measure NAME COMMAND...: runs it once, keeps wall seconds and peak KiB.
declare -A wall peak
measure() {
  local name=$1; shift
  local out=$work/time.$name
  /usr/bin/time -f "%e %M" -o "$out" "$@" >/dev/null 2>&1 || true
  # time adds a line of its own before the figures when the exit code is
  # not 0 (vrel ends with 1 on success).
  local figures
  figures=$(tail -n 1 "$out")
  wall[$name]=${figures% *}
  peak[$name]=${figures#* }
  printf '  %-22s %8.2f s  %7d KiB\n' "$name" "${wall[$name]}" "${peak[$name]}"
}
ratio() {  # ratio A B GOAL: prints A/B beside the goal
  awk -v a="${wall[$1]}" -v b="${wall[$2]}" -v n1="$1" -v n2="$2" -v goal="$3" \
    'BEGIN { r = b > 0 ? a / b : 0; printf "  %-22s / %-16s = %5.2f   (goal %s)\n", n1, n2, r, goal }'
}
fresh() { rm -rf "$@"; sync; }

# One file of 4 GiB - 2048 bytes of random data, extracted by vrel and 7zz
# and copied with cp -r.  Each timed command removes its own previous output
# first, as a repeated extraction finds it, and nothing is synced between
# runs: these are whole-process times, the file system's later writing not
# included.  The runs alternate; the medians of the pairs' ratios are
# printed, and the extracted file is compared with its source.
four_gib() {
  local runs=${PEERS_4G_RUNS:-5}
  echo "one file of 4 GiB ($runs alternating runs; medians of the pairs' ratios)"
  echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
  mkdir -p "$work/big"
  head -c $((4 * 1024 * 1024 * 1024 - 2048)) /dev/urandom > "$work/big/big.bin"
  fresh "$work/big.iso"
  measure vrel-build-4g "$VREL" "$work/big.iso" -a "$work/big"
  rm -f "$work/times.4g"
  local run side out
  for run in $(seq 1 "$runs"); do
    for side in vrel 7zz cp; do
      case $side in
        vrel) set -- "$VREL" "$work/big.iso" -x "$work/bx.vrel"; out=$work/bx.vrel ;;
        7zz) set -- 7zz x -y -o"$work/bx.7zz" "$work/big.iso"; out=$work/bx.7zz ;;
        cp) set -- cp -r "$work/bx.vrel" "$work/bx.cp"; out=$work/bx.cp ;;
      esac
      /usr/bin/time -f "%e" -o "$work/t.4g" sh -c 'rm -rf "$0" && exec "$@" >/dev/null 2>&1' "$out" "$@" || true
      printf '%s ' "$(tail -n 1 "$work/t.4g")" >> "$work/times.4g"
    done
    echo >> "$work/times.4g"
  done
  awk '
    function median(v, n,   i, j, t) {
      for (i = 2; i <= n; ++i) for (j = i; j > 1 && v[j - 1] > v[j]; --j) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
      return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    }
    { v[NR] = $1; z[NR] = $2; c[NR] = $3; rz[NR] = $2 > 0 ? $1 / $2 : 0; rc[NR] = $3 > 0 ? $1 / $3 : 0 }
    END {
      printf "  %-22s %8.2f s\n", "vrel-extract-4g", median(v, NR)
      printf "  %-22s %8.2f s\n", "7zz-extract-4g", median(z, NR)
      printf "  %-22s %8.2f s\n", "cp-r-4g", median(c, NR)
      printf "  %-22s / %-16s = %5.2f   (goal <= 0.5)\n", "vrel-extract-4g", "7zz-extract-4g", median(rz, NR)
      printf "  %-22s / %-16s = %5.2f   (goal <= 1.3)\n", "vrel-extract-4g", "cp-r-4g", median(rc, NR)
    }' "$work/times.4g"
  if cmp -s "$work/big/big.bin" "$work/bx.vrel/big/big.bin"; then
    echo "  vrel's file equals the source"
  else
    echo "  vrel's file DIFFERS from the source"
  fi
  fresh "$work/big" "$work/big.iso" "$work/bx.vrel" "$work/bx.7zz" "$work/bx.cp"
}

if [ "${PEERS_4G:-0}" = only ]; then
  four_gib
  exit 0
fi

if [ $# -ge 1 ]; then
  src=$(cd "$1" && pwd)
else
  src=$work/src
  if [ ! -d "$src" ]; then
    mkdir -p "$src"
    # Hard links where the file system allows them; a copy elsewhere.
    (cd /usr/share && find . -type f -print0 | cpio -0 -pdl --quiet "$src" 2>/dev/null) ||
      (cd /usr/share && find . -type f -print0 | cpio -0 -pd --quiet "$src" 2>/dev/null) || true
  fi
fi
files=$(find "$src" -type f | wc -l)
bytes=$(du -sb "$src" | cut -f1)
echo "tree: $src: $files files, $((bytes / 1048576)) MiB; vrel: $VREL"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"

echo "building"
fresh "$work/one.bin"
measure copy-limit sh -c "find '$src' -type f -print0 | xargs -0 cat > '$work/one.bin'"
fresh "$work/vrel.iso"
measure vrel-build "$VREL" "$work/vrel.iso" -aj -ar -a "$src"
fresh "$work/xorriso.iso"
measure xorriso xorriso -as mkisofs -quiet -J -R -o "$work/xorriso.iso" "$src"
fresh "$work/geniso.iso"
measure genisoimage genisoimage -quiet -J -R -o "$work/geniso.iso" "$src"
fresh "$work/all.iso"
measure vrel-build-udf-hfs+ "$VREL" "$work/all.iso" -aj -ar -au -ah+ -a "$src"
fresh "$work/one.bin" "$work/xorriso.iso" "$work/geniso.iso" "$work/all.iso"
ratio vrel-build copy-limit "<= 1.3"
ratio vrel-build xorriso "<= 0.3"
ratio vrel-build genisoimage "-"
ratio vrel-build-udf-hfs+ copy-limit "<= 1.3"
awk -v a="${peak[vrel-build]}" -v b="${peak[xorriso]}" \
  'BEGIN { printf "  peak memory vrel / xorriso = %5.2f   (goal <= 1.0)\n", a / b }'

echo "short names (ISO level 1, one shared prefix)"
for count in 30000 100000; do
  names=$work/names$count
  mkdir -p "$names"
  (cd "$names" && seq -f "averylongsharedprefixname_%06g.txt" 1 $count | xargs touch)
  fresh "$work/names.iso"
  measure vrel-names-$count "$VREL" "$work/names.iso" -l1 -a "$names"
done
fresh "$work/names.iso" "$work"/names30000 "$work"/names100000
awk -v a="${wall[vrel-names-30000]}" -v b="${wall[vrel-names-100000]}" \
  'BEGIN { printf "  30,000 names %.2f s (goal <= 1), 100,000 names %.2f s (goal <= 3.5), ratio %.2f (linear: 3.33)\n", a, b, b / a }'

echo "extracting"
fresh "$work/x.vrel"
measure vrel-extract "$VREL" "$work/vrel.iso" -x "$work/x.vrel"
fresh "$work/x.7zz"
measure 7zz-extract 7zz x -y -o"$work/x.7zz" "$work/vrel.iso"
fresh "$work/x.cp"
measure cp-r cp -r "$work/x.vrel" "$work/x.cp"
ratio vrel-extract 7zz-extract "<= 0.5"
ratio vrel-extract cp-r "<= 1.3"
fresh "$work/x.7zz" "$work/x.cp"

# Opening takes well under a second, so one run on a loaded machine says
# little: five pairs, run alternately, each pair giving its ratio in wall
# and in processor time (user + system); the medians of the pairs' ratios
# are printed.
echo "opening (5 alternating pairs; medians of the pairs' ratios)"
open_run() {  # NAME COMMAND...: appends "wall processor" of one run
  local name=$1; shift
  /usr/bin/time -f "%e %U %S" -o "$work/t.$name" "$@" >/dev/null 2>&1 || true
  tail -n 1 "$work/t.$name" | awk '{ print $1, $2 + $3 }' >> "$work/open.$name"
}
rm -f "$work/open.vrel" "$work/open.isoinfo"
for pair in 1 2 3 4 5; do
  open_run vrel "$VREL" "$work/vrel.iso"
  open_run isoinfo isoinfo -R -J -l -i "$work/vrel.iso"
done
paste -d' ' "$work/open.vrel" "$work/open.isoinfo" | awk '
  function median(v, n,   i, j, t) {
    for (i = 2; i <= n; ++i) for (j = i; j > 1 && v[j - 1] > v[j]; --j) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
    return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
  }
  { vw[NR] = $1; vc[NR] = $2; iw[NR] = $3; ic[NR] = $4
    rw[NR] = $3 > 0 ? $1 / $3 : 0; rc[NR] = $4 > 0 ? $2 / $4 : 0 }
  END {
    printf "  %-22s %8.2f s wall %6.2f s processor\n", "vrel-open", median(vw, NR), median(vc, NR)
    printf "  %-22s %8.2f s wall %6.2f s processor\n", "isoinfo-list", median(iw, NR), median(ic, NR)
    printf "  %-22s / %-16s = %5.2f wall, %5.2f processor   (goal <= 1.0)\n", "vrel-open", "isoinfo-list",
           median(rw, NR), median(rc, NR)
  }'
fresh "$work/x.vrel" "$work/vrel.iso"

if [ "${PEERS_4G:-0}" = 1 ]; then
  four_gib
fi
