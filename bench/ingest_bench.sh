#!/usr/bin/env bash
# Catalogue ingest figures on a generated card of 24 MP JPEGs, on the same files and with the
# same number of threads for every contender:
#   - hashing: our content hash vs sha256sum,
#   - preview + thumb: our one-decode maker vs vipsthumbnail run once per size,
#   - a whole ingest and its unchanged re-run, and an unchanged re-run over many small files,
#   - the first ingest of the small files against its stages run alone, and its metadata step
#     alone against six ExifTool processes side by side.
# Files are read from the page cache (each set is read once first), so the figures compare
# processing, not the disk. Peak memory is the largest resident size of one process.
#
# usage: bench/ingest_bench.sh [--full] [--build DIR] [--threads N] [--large ASSETS]
#   default: 24 card photos and 2,000 small files; --full: 200 card photos and 10,000 files.
#   --large ASSETS: only the runs into large catalogues (one new photo, a shoot of 300), on a
#   library-shaped catalogue and one of camera-style shoots on two volumes, each beside the
#   same runs on an empty catalogue.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build="$here/../build"
card_count=24 small_count=2000
threads="" large=""
while [ $# -gt 0 ]; do
  case "$1" in
    --full) card_count=200 small_count=10000 ;;
    --build) build=$2; shift ;;
    --threads) threads=$2; shift ;;
    --large) large=$2; shift ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done
bench="$build/bench/bench_ingest"
[ -x "$bench" ] || { echo "build bench_ingest first (ninja -C $build bench_ingest)"; exit 1; }
for tool in vipsthumbnail sha256sum /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }
done
if [ -z "$threads" ]; then  # the catalogue's worker rule
  n=$(nproc); threads=$((n - 2)); [ "$n" -lt 2 ] && threads=0
  [ "$threads" -lt 2 ] && threads=2; [ "$threads" -gt 8 ] && threads=8
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/ingest-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
export VIPS_CONCURRENCY=1  # one pipeline thread per worker, for them and for us

if [ -n "$large" ]; then
  for shape in library shoots; do
    QUILLMAR_LOG=warn "$bench" large "$work/$shape" "$shape" "$large" 300 3
    rm -rf "${work:?}/$shape"
  done
  exit 0
fi

timed() {  # timed OUTFILE cmd... ; prints elapsed seconds, peak KiB
  /usr/bin/time -f "%e %M" -o "$1.time" "${@:2}" >"$1" 2>"$1.err" || { cat "$1.err"; exit 1; }
  cat "$1.time"
}
ratio() { python3 -c "import sys; a,b=map(float,sys.argv[1:]); print(f'{a/b:.2f}')" "$1" "$2"; }

echo "threads: $threads; card: $card_count x 6000x4000 JPEG; small files: $small_count"
"$bench" make-card "$work/card/DCIM" "$card_count" 6000 4000
find "$work/card" -name '*.JPG' | sort >"$work/list"
mb=$(du -sm "$work/card" | cut -f1)
cat $(cat "$work/list") >/dev/null

# Hashing.
read -r ours_s ours_kb < <(timed "$work/h1" "$bench" hash "$threads" "$work/list")
chunk=$(( (card_count + threads - 1) / threads ))
read -r sum_s sum_kb < <(timed "$work/h2" xargs -a "$work/list" -P "$threads" -n "$chunk" sha256sum --)
echo "hash:     ours ${ours_s}s, sha256sum ${sum_s}s for ${mb} MiB -> throughput ratio $(ratio "$sum_s" "$ours_s") (target >= 0.95); peak ours ${ours_kb} KiB"

# Preview (2048, q80) and thumb (512, q80).
read -r der_s der_kb < <(timed "$work/d1" "$bench" derive "$threads" "$work/ours" 2048 "$work/list")
mkdir -p "$work/vt"
split -n "l/$threads" "$work/list" "$work/part."
vt_run() {
  for part in "$work"/part.*; do
    [ -s "$part" ] || continue
    ( xargs -a "$part" vipsthumbnail --size 2048 -o "$work/vt/%s-p.jpg[Q=80,strip]" &&
      xargs -a "$part" vipsthumbnail --size 512 -o "$work/vt/%s-t.jpg[Q=80,strip]" ) &
  done
  wait
}
export -f vt_run; export work
read -r vt_s vt_kb < <(timed "$work/d2" bash -c vt_run)
echo "preview+thumb: ours ${der_s}s, vipsthumbnail ${vt_s}s -> throughput ratio $(ratio "$vt_s" "$der_s") (target >= 1.0, aim 1.2); peak ours ${der_kb} KiB for $threads workers ($((der_kb / threads)) KiB each), vipsthumbnail largest process ${vt_kb} KiB"

# A whole ingest (hash, ExifTool metadata, derivatives, rows) and its unchanged re-run.
timed "$work/i1" "$bench" ingest "$work/data1" "$work/card" 2 >/dev/null
sed 's/^/ingest card: /' "$work/i1"

# Unchanged re-run over many small files.
"$bench" make-card "$work/small/DCIM" "$small_count" 64 48 >/dev/null
timed "$work/i2" "$bench" ingest "$work/data2" "$work/small" 2 >/dev/null
sed 's/^/ingest small: /' "$work/i2"
rerun=$(sed -n 's/.*run=2 seconds=\([0-9.]*\).*/\1/p' "$work/i2")
echo "unchanged re-run of $small_count files: ${rerun}s (target for 10,000 files: < 2 s)"

# The first ingest of the small files against its stages run alone on the same files: the
# metadata read as six ExifTool processes side by side (the tags the ingest reads), the hashes
# and the derivatives.
find "$work/small" -name '*.JPG' | sort >"$work/small_list"
first=$(sed -n 's/.*run=1 seconds=\([0-9.]*\).*/\1/p' "$work/i2")
per=$(( (small_count + 5) / 6 ))
meta_s=$(python3 - "$work/small_list" "$per" <<'PY'
import subprocess, sys, time
files = open(sys.argv[1]).read().split("\n")[:-1]
per = int(sys.argv[2])
args = ["exiftool", "-j", "-charset", "filename=utf8", "-XMP:PersonInImage",
        "-XMP:PersonInImageName", "-IPTC:Keywords", "-XMP-dc:Subject", "--"]
t = time.time()
procs = [subprocess.Popen(args + files[i:i + per], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL) for i in range(0, len(files), per)]
for p in procs:
    p.wait()
print(f"{time.time() - t:.2f}")
PY
)
read -r hash_s _ < <(timed "$work/h2" "$bench" hash "$threads" "$work/small_list")
read -r der2_s _ < <(timed "$work/d2" "$bench" derive "$threads" "$work/small_der" 2048 "$work/small_list")
stages=$(python3 -c "import sys; print(f'{sum(map(float, sys.argv[1:])):.2f}')" "$meta_s" "$hash_s" "$der2_s")
echo "first ingest of $small_count small files: ${first}s; six ExifTool processes side by side ${meta_s}s + hash ${hash_s}s + derivatives ${der2_s}s = ${stages}s -> ratio $(ratio "$first" "$stages")"
# Its metadata step alone against the same six processes, over three fresh first ingests.
QUILLMAR_LOG=warn "$bench" metadata "$work/data3" "$work/small" 3 | sed 's/^/first ingest of small files: /'
