#!/usr/bin/env bash
# Previews and thumbs of a first ingest against vipsthumbnail, on 48 phone-like 12 MP JPEGs
# (4032x3024, q90, 4:2:0, an EXIF Orientation, every third turned; distinct contents):
#   ours:   a whole catalogue ingest into an empty catalogue (its own workers; each photo gets a
#           preview 2048 q80 and a thumb 512 q80), the ingest's own time,
#   anchor: six vipsthumbnail processes side by side (xargs -P 6, VIPS_CONCURRENCY=1), each
#           making both sizes for its share of the photos,
# both pinned to the same six cores, over four rounds that alternate which goes first. Each
# round prints vipsthumbnail's time divided by ours (higher is better), and so does the median.
# Ours runs twice a round: with libvips' vector code (as the program runs) and with
# VIPS_NOVECTOR=1, the plain code the vector paths replace.
#
# usage: bench/preview_bench.sh [--build DIR] [--cores LIST] [--rounds N] [--photos DIR]
#   --cores: a taskset list of six cores (default 0-5); --photos: where the generated photos are
#   kept between runs (default ${TMPDIR:-/tmp}/quillmar-preview-photos), made once.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build="$here/../build"
cores=0-5 rounds=4 count=48
photos="${TMPDIR:-/tmp}/quillmar-preview-photos"
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift ;;
    --cores) cores=$2; shift ;;
    --rounds) rounds=$2; shift ;;
    --photos) photos=$2; shift ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done
bench="$build/bench/bench_ingest"
[ -x "$bench" ] || { echo "build bench_ingest first (ninja -C $build bench_ingest)"; exit 1; }
for tool in vipsthumbnail taskset python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }
done
export VIPS_CONCURRENCY=1 QUILLMAR_LOG=warn

# The photos, made once: one process each, four at a time.
stamp="$photos/.made-4032x3024-$count-v1"
if [ ! -f "$stamp" ]; then
  rm -rf "$photos"
  mkdir -p "$photos/DCIM"
  seq 0 $((count - 1)) | xargs -P 4 -I{} "$bench" make-photo "$photos/DCIM/IMG_{}.JPG" {} 4032 3024
  touch "$stamp"
fi
find "$photos/DCIM" -name '*.JPG' | sort >"$photos/list"
[ "$(wc -l <"$photos/list")" -eq "$count" ] || { echo "expected $count photos in $photos"; exit 1; }
cat $(cat "$photos/list") >/dev/null  # page cache: both read from memory

work=$(mktemp -d "${TMPDIR:-/tmp}/preview-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

ours() {  # ours NAME [env...]: the ingest's own seconds
  rm -rf "${work:?}/data"
  env "${@:2}" taskset -c "$cores" "$bench" ingest "$work/data" "$photos" 1 >"$work/$1.out"
  grep -q " new=$count " "$work/$1.out" && grep -q "derivative_errors=0 " "$work/$1.out" ||
    { cat "$work/$1.out"; exit 1; }
  sed -n 's/.*seconds=\([0-9.]*\).*/\1/p' "$work/$1.out"
}
anchor() {  # six processes side by side, each both sizes for its share
  rm -rf "${work:?}/vt"
  mkdir -p "$work/vt"
  local t0 t1
  t0=$(date +%s.%N)
  taskset -c "$cores" xargs -a "$photos/list" -P 6 -n $(((count + 5) / 6)) sh -c '
    vipsthumbnail --size 2048 -o "$0/%s-p.jpg[Q=80,strip]" "$@" &&
    vipsthumbnail --size 512 -o "$0/%s-t.jpg[Q=80,strip]" "$@"' "$work/vt"
  t1=$(date +%s.%N)
  [ "$(ls "$work/vt" | wc -l)" -eq $((count * 2)) ] || { echo "vipsthumbnail made too few"; exit 1; }
  python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.3f}')" "$t0" "$t1"
}

echo "photos: $count x 4032x3024 JPEG in $photos; cores $cores; load $(cut -d' ' -f1-3 /proc/loadavg)"
# A first run of each, so that neither pays for loading its libraries from disc.
ours warm >/dev/null
anchor >/dev/null
results=()
for r in $(seq 1 "$rounds"); do
  if [ $((r % 2)) -eq 1 ]; then
    vec=$(ours vector); vt=$(anchor); plain=$(ours plain VIPS_NOVECTOR=1)
  else
    plain=$(ours plain VIPS_NOVECTOR=1); vt=$(anchor); vec=$(ours vector)
  fi
  line=$(python3 -c "import sys; v,p,a=map(float,sys.argv[1:]); print(f'{a/v:.2f} {a/p:.2f}')" \
    "$vec" "$plain" "$vt")
  results+=("$line")
  echo "round $r: ours ${vec}s, ours with VIPS_NOVECTOR=1 ${plain}s, six vipsthumbnail ${vt}s" \
    "-> ratio ${line% *} (vector code off: ${line#* }); load $(cut -d' ' -f1 /proc/loadavg)"
done
printf '%s\n' "${results[@]}" | python3 -c "
import statistics, sys
rows = [list(map(float, l.split())) for l in sys.stdin if l.strip()]
vec = statistics.median(r[0] for r in rows)
plain = statistics.median(r[1] for r in rows)
print(f'preview+thumb, vipsthumbnail time / ours, median of {len(rows)} rounds: {vec:.2f} '
      f'(target >= 1.3 on a quiet machine, >= 1.15 under load); vector code off: {plain:.2f}')"
echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
