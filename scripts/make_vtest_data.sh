#!/bin/sh
# Derives data/vtest/ from the MOT15 PETS09-S2L1 detections (the frames of OpenCV's
# sample video vtest.avi):
#   det.txt  the detection file with every class field set to 0 (person), for mot_tracker;
#   csv/     one file per video frame, 1.csv ... N.csv with N the last frame number, each
#            line x1,y1,x2,y2,score,0, for video_tracker and detection_viewer. A frame
#            without detections gets an empty file, so that file j always pairs with
#            frame j of the video.
# Usage: scripts/make_vtest_data.sh [PETS09-S2L1-det.txt]
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
src=${1:-$root/data/sequences/PETS09-S2L1-det.txt}
out=$root/data/vtest

if [ ! -f "$src" ]; then
  echo "No detection file at $src" >&2
  exit 1
fi

mkdir -p "$out/csv"
awk -F, -v OFS=, '{ $8 = 0; print }' "$src" >"$out/det.txt"

last=$(awk -F, '$1 + 0 > last { last = $1 + 0 } END { print last + 0 }' "$src")
rm -f "$out"/csv/*.csv
for j in $(seq 1 "$last"); do
  : >"$out/csv/$j.csv"
done
# Corners are printed with enough digits to keep every decimal of left + width.
awk -F, -v dir="$out/csv" '
  $1 != frame { if (file != "") close(file); frame = $1; file = dir "/" frame ".csv" }
  { printf "%s,%s,%.10g,%.10g,%s,0\n", $3, $4, $3 + $5, $4 + $6, $7 >>file }
' "$src"

echo "Wrote $out/det.txt and $last files in $out/csv"
