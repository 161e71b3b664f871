#!/bin/bash
# Starting vrel and holding an opened tree, beside the peers on the same
# images in one run:
#   start-up: an image of 10, 10,000 and 60,000 files (Rock Ridge and Joliet,
#     made by genisoimage) opened and listed (`vrel img -x out no.such.name`,
#     which loads the whole tree and extracts nothing) beside
#     `isoinfo -R -l -i img`, in instructions (valgrind's callgrind: the same
#     figure on a loaded machine), and in wall time and processor time
#     (alternating pairs, medians of the pairs' ratios);
#   memory: every file of the 60,000-file image extracted by vrel and by
#     7zz, peak resident memory and wall time (alternating pairs, medians of
#     the pairs' ratios).
#
#   bench/startup_and_tree_memory.sh
# VREL names the program (default: the release build), WORK the work folder
# (default: a new one under $TMPDIR, removed at the end).  RUNS sets the
# number of pairs of the start-up's wall-time measures (default 21), XRUNS
# those of the extraction (default 3).  SKIP_CALLGRIND=1 leaves the
# instruction counts out.  Wall times of the start-up are taken by the shell
# (microseconds; the shell's own start of each command is in both sides).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
VREL=${VREL:-$here/build/release/cli/vrel}
[ -x "$VREL" ] || { echo "startup_and_tree_memory.sh: no vrel at $VREL (cmake --preset release && cmake --build --preset release)" >&2; exit 2; }
tools="genisoimage 7zz isoinfo perl"
[ "${SKIP_CALLGRIND:-0}" = 1 ] || tools="$tools valgrind"
for tool in $tools; do
  command -v $tool >/dev/null || { echo "startup_and_tree_memory.sh: $tool is missing" >&2; exit 2; }
done
runs=${RUNS:-21}
xruns=${XRUNS:-3}

if [ -n "${WORK:-}" ]; then
  mkdir -p "$WORK"; work=$WORK; keep=1
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/orvel-startup.XXXXXX"); keep=0
fi
cleanup() { [ "$keep" = 1 ] || rm -rf "$work"; }
trap cleanup EXIT

# make_tree DIR COUNT: COUNT text files of 0 to 8 KiB in folders of 200,
# ten folders to a group (names like the ones a documentation tree has).
make_tree() {
  perl -e '
    my ($root, $n) = @ARGV; my $made = 0; my $chunk = "";
    $chunk .= chr(32 + ($_ * 31 + 7) % 95) for 0 .. 8191;
    mkdir $root;
    GROUP: for (my $g = 0; ; $g++) {
      my $group = sprintf("%s/group_%03d", $root, $g); mkdir $group;
      for my $s (0 .. 9) {
        my $section = sprintf("%s/section_%02d", $group, $s); mkdir $section;
        for (1 .. 200) {
          last GROUP if $made >= $n;
          open(my $h, ">", sprintf("%s/document_%06d.txt", $section, $made)) or die;
          print $h substr($chunk, 0, ($made * 7919) % 8192); close $h; $made++;
        }
      }
    }' "$1" "$2"
}

# children_cpu FILE: user + system seconds of the shell's finished children,
# from the output of the times builtin (taken in this shell, not a subshell).
children_cpu() {
  awk 'NR == 2 { split($1, u, "m"); split($2, s, "m"); printf "%.6f", u[1] * 60 + u[2] + s[1] * 60 + s[2] }' "$1"
}

median_ratios() {  # stdin: "a b" per pair; prints median a, median b, median a/b
  awk '
    function median(v, n,   i, j, t) {
      for (i = 2; i <= n; ++i) for (j = i; j > 1 && v[j - 1] > v[j]; --j) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
      return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    }
    { a[NR] = $1; b[NR] = $2; r[NR] = $2 > 0 ? $1 / $2 : 0 }
    END { printf "%.6f %.6f %.3f\n", median(a, NR), median(b, NR), median(r, NR) }'
}

echo "vrel: $VREL"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
mkdir -p "$work/out"
for count in 10 10000 60000; do
  make_tree "$work/t$count" $count
  genisoimage -quiet -J -R -o "$work/t$count.iso" "$work/t$count"
  [ "$count" = 60000 ] || rm -rf "$work/t$count"
done

echo "start-up: open and list (vrel img -x out no.such.name) beside isoinfo -R -l"
for count in 10 10000 60000; do
  iso=$work/t$count.iso
  if [ "${SKIP_CALLGRIND:-0}" != 1 ]; then
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$VREL" "$iso" -x "$work/out" no.such.name \
      >/dev/null 2>"$work/cg.vrel" || true
    valgrind --tool=callgrind --callgrind-out-file=/dev/null isoinfo -R -l -i "$iso" >/dev/null 2>"$work/cg.isoinfo" || true
    vi=$(sed -n 's/.*Collected : //p' "$work/cg.vrel")
    ii=$(sed -n 's/.*Collected : //p' "$work/cg.isoinfo")
    awk -v n="$count" -v a="$vi" -v b="$ii" -v goal="$([ "$count" = 10 ] && echo 1.0 || echo 0.8)" \
      'BEGIN { printf "  %5d files: instructions vrel %11d  isoinfo %11d  ratio %5.2f   (goal <= %s)\n", n, a, b, a / b, goal }'
  fi
  rm -f "$work/pairs"
  rm -f "$work/cpu"
  for run in $(seq 1 "$runs"); do
    times > "$work/c0"
    t0=$EPOCHREALTIME
    "$VREL" "$iso" -x "$work/out" no.such.name >/dev/null 2>&1 || true
    t1=$EPOCHREALTIME
    times > "$work/c1"
    isoinfo -R -l -i "$iso" >/dev/null 2>&1 || true
    t2=$EPOCHREALTIME
    times > "$work/c2"
    awk -v a="$t0" -v b="$t1" -v c="$t2" 'BEGIN { printf "%.6f %.6f\n", b - a, c - b }' >> "$work/pairs"
    echo "$(children_cpu "$work/c1") $(children_cpu "$work/c0") $(children_cpu "$work/c2")" |
      awk '{ printf "%.6f %.6f\n", $1 - $2, $3 - $1 }' >> "$work/cpu"
  done
  goal=$([ "$count" = 10 ] && echo 1.0 || echo 0.8)
  median_ratios < "$work/pairs" | awk -v n="$count" -v runs="$runs" -v goal="$goal" \
    '{ printf "  %5d files: wall      vrel %8.4f s  isoinfo %8.4f s  ratio %5.2f   (goal <= %s; %d pairs)\n", n, $1, $2, $3, goal, runs }'
  median_ratios < "$work/cpu" | awk -v n="$count" -v goal="$goal" \
    '{ printf "  %5d files: processor vrel %8.4f s  isoinfo %8.4f s  ratio %5.2f   (user + system)\n", n, $1, $2, $3 }'
done

echo "memory: extracting the 60,000-file image (vrel -x, 7zz x)"
rm -f "$work/times" "$work/peaks"
for run in $(seq 1 "$xruns"); do
  rm -rf "$work/x.vrel" "$work/x.7zz"
  /usr/bin/time -f "%e %M" -o "$work/t.vrel" "$VREL" "$work/t60000.iso" -x "$work/x.vrel" >/dev/null 2>&1 || true
  /usr/bin/time -f "%e %M" -o "$work/t.7zz" 7zz x -y -o"$work/x.7zz" "$work/t60000.iso" >/dev/null 2>&1 || true
  read -r vw vm < <(tail -n 1 "$work/t.vrel")
  read -r zw zm < <(tail -n 1 "$work/t.7zz")
  echo "$vw $zw" >> "$work/times"
  echo "$vm $zm" >> "$work/peaks"
done
if diff -rq "$work/t60000" "$work/x.vrel" >/dev/null; then same="equals"; else same="DIFFERS from"; fi
read -r vm zm rm_ < <(median_ratios < "$work/peaks")
read -r vw zw rw < <(median_ratios < "$work/times")
printf "  peak memory vrel %8.0f KiB  7zz %8.0f KiB  ratio %5.2f   (goal <= 1.3; %d pairs)\n" "$vm" "$zm" "$rm_" "$xruns"
printf "  wall        vrel %8.2f s    7zz %8.2f s    ratio %5.2f   (goal <= 0.5)\n" "$vw" "$zw" "$rw"
echo "  vrel's extracted tree $same the source"
