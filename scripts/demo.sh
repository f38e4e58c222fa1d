#!/usr/bin/env bash
# Builds the three programs (mot_tracker, video_tracker, detection_viewer) and tavrin, and
# runs mot_tracker on the PETS09-S2L1 detections in data/vtest/, typing the file's path at its
# prompt as a user would; then tavrin track on the development set's benchmark folders
# (result files in build/demo-results/), scored by tavrin eval. The video programs run with
# scripts/demo.sh video [viewer].
#   scripts/demo.sh          the start of the run and the final reports
#   scripts/demo.sh full     everything the program prints, tracker trace lines included
#   scripts/demo.sh video    the video demo (scripts/demo_video.sh), further arguments passed on
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-short}
case "$mode" in
  video)
    shift
    if [ ! -f scripts/demo_video.sh ]; then
      echo "scripts/demo_video.sh is not there" >&2
      exit 1
    fi
    exec bash scripts/demo_video.sh "$@"
    ;;
  short | full) ;;
  *)
    echo "usage: scripts/demo.sh [full|video]" >&2
    exit 2
    ;;
esac

scripts/setup.sh

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "Building mot_tracker, video_tracker, detection_viewer and tavrin in build/ (Release)..."
if ! { cmake -S . -B build -DCMAKE_BUILD_TYPE=Release &&
  cmake --build build -j "$(nproc)" --target mot_tracker video_tracker detection_viewer tavrin; } >"$work/build.log" 2>&1; then
  cat "$work/build.log"
  exit 1
fi

input=data/vtest/det.txt
echo "\$ printf '$input\\n' | build/mot_tracker"
printf '%s\n' "$input" | build/mot_tracker >"$work/run.log"

if [ "$mode" = full ]; then
  cat "$work/run.log"
else
  # The first five frames (those with a class breakdown), then the reports; the frame
  # and trace lines between them are only counted.
  awk '
    /^Frame 6 \(/ { skipping = 1 }
    /^=== Multi-class Tracking Results ===/ {
      printf "\n... %d lines of frames and tracker trace (scripts/demo.sh full shows them)\n\n", skipped - 1
      skipping = 0
    }
    skipping { skipped++; next }
    { print }
  ' "$work/run.log"
fi

# Result files for whole benchmark splits with the default settings, then their scores.
results=build/demo-results
echo
echo "\$ build/tavrin track data/dev/MOT15-train data/dev/MOT20-train -o $results --force"
build/tavrin track data/dev/MOT15-train data/dev/MOT20-train -o "$results" --force
echo
echo "\$ head -3 $results/PETS09-S2L1.txt"
head -3 "$results/PETS09-S2L1.txt"
for split in MOT15-train MOT20-train; do
  echo
  echo "\$ build/tavrin eval --gt data/dev/$split --results $results | sed -n '1p;\$p'"
  build/tavrin eval --gt "data/dev/$split" --results "$results" | sed -n '1p;$p'
done
