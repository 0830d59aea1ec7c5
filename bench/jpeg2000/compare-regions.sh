#!/bin/sh
# vx-scene beside opj_decompress -d on the wide codestreams bench_jpeg2000
# makes (run it once with --benchmark_filter=Earth32768 first): the best of
# three wall times and the largest peak resident memory of each command,
# vx-scene with all its threads, opj_decompress as it comes (one thread) and
# with as many threads; and vx-scene's start-up alone (--info).
# usage: compare-regions.sh BUILD_DIR [DATA_DIR]   (DATA_DIR: VX_BENCH_DIR, default .)
set -u
build=${1:?usage: compare-regions.sh BUILD_DIR [DATA_DIR]}
dir=${2:-${VX_BENCH_DIR:-.}}
scene=$build/tools/vx-scene/vx-scene
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
threads=$(nproc)

# best COMMAND...: "seconds peak-MB" of three runs, or "failed".
best() {
  b=""
  m=0
  for _ in 1 2 3; do
    if ! /usr/bin/time -v -o "$out/time" "$@" > /dev/null 2>&1; then
      echo failed
      return
    fi
    s=$(awk -F': ' '/Elapsed/ { n = split($2, p, ":"); t = 0; for (i = 1; i <= n; ++i) t = t * 60 + p[i]; print t }' "$out/time")
    k=$(awk -F': ' '/Maximum resident/ { print $2 }' "$out/time")
    b=$(echo "$b $s" | awk '{ m = $1; for (i = 2; i <= NF; ++i) if ($i < m) m = $i; print m }')
    [ "$k" -gt "$m" ] && m=$k
  done
  echo "$b $((m / 1024))"
}

file() { echo "$dir/bench_j2k_earth_32768x4096_gray_t$1.j2k"; }

echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "vx-scene --info (t4096): $(best "$scene" "$(file 4096)" --info) (s MB)"
printf '%-28s %-16s %-16s %-16s\n' "area (tiles)" "vx-scene s MB" "opj 1 thr s MB" "opj $threads thr s MB"
# name, tile side, x0 y0 x1 y1 (x1, y1 past the area)
while read -r name side x0 y0 x1 y1; do
  f=$(file "$side")
  a=$(best "$scene" "$f" --mag 1 --rect "$x0,$y0,$((x1 - 1)),$((y1 - 1))" -o "$out/a.pgm")
  b=$(best opj_decompress -i "$f" -d "$x0,$y0,$x1,$y1" -o "$out/b.pgm")
  c=$(best opj_decompress -i "$f" -d "$x0,$y0,$x1,$y1" -threads "$threads" -o "$out/c.pgm")
  printf '%-28s %-16s %-16s %-16s\n' "$name ($side)" "$a" "$b" "$c"
done << 'AREAS'
strip16 4096 0 1000 32768 1016
region1024 4096 1500 1300 2524 2324
window800x600 4096 9100 1900 9900 2500
region1024 1024 1500 1300 2524 2324
window800x600 1024 9100 1900 9900 2500
AREAS
