#!/usr/bin/env bash
# Builds the video programs and plays OpenCV's sample video vtest.avi with the PETS09-S2L1
# detections of data/vtest/csv/, typing both paths at the prompts as a user would.
#   scripts/demo.sh video           video_tracker: tracks with identifiers and counters
#   scripts/demo.sh video viewer    detection_viewer: the raw detections
# In the window, space pauses (any key goes on) and ESC stops.
set -euo pipefail
cd "$(dirname "$0")/.."

program=video_tracker
case "${1:-}" in
  "") ;;
  viewer) program=detection_viewer ;;
  *)
    echo "usage: scripts/demo.sh video [viewer]" >&2
    exit 2
    ;;
esac

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  cat >&2 <<EOF
No display: $program shows the video in a window.
Run the demo on a desktop, or give it a virtual screen:
  xvfb-run -a scripts/demo.sh video
(over SSH, 'ssh -X' forwards the window to your own screen).
EOF
  exit 1
fi

scripts/setup.sh

video=/usr/share/doc/opencv-doc/examples/data/vtest.avi
folder=$PWD/data/vtest/csv
for need in "$video" "$folder/1.csv"; do
  if [ ! -e "$need" ]; then
    echo "$need is missing" >&2
    exit 1
  fi
done

log=$(mktemp)
trap 'rm -f "$log"' EXIT
echo "Building $program in build/ (Release)..."
if ! { cmake -S . -B build -DCMAKE_BUILD_TYPE=Release &&
  cmake --build build -j "$(nproc)" --target "$program"; } >"$log" 2>&1; then
  cat "$log"
  exit 1
fi

echo "Space pauses (any key goes on), ESC stops."
echo "\$ printf '$video\\n$folder\\n' | build/$program"
printf '%s\n%s\n' "$video" "$folder" | "build/$program"
