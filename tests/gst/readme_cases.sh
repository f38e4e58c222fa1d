#!/usr/bin/env bash
# The README's GStreamer pipeline and Python example, run as a user runs them from the
# repository's root (the plugin found through GST_PLUGIN_PATH, which ctest sets).
#   readme_cases.sh CASE SOURCE_DIR TAVRIN_BINARY WORK_DIR
set -euo pipefail
case_name=$1 source_dir=$2 tavrin=$3 work=$4
rm -rf "$work" && mkdir -p "$work"
cd "$source_dir"

# The (frame, id) pairs of tavrin track with its offline steps off, on the README's detections at
# vtest.avi's frame rate (10 fps, which the pipeline's caps give), one per line.
track_ids() {
  mkdir -p "$work/vtest/det"
  ln -sf "$source_dir/data/vtest/det.txt" "$work/vtest/det/det.txt"
  printf '[Sequence]\nname=vtest\nframeRate=10\n' > "$work/vtest/seqinfo.ini"
  "$tavrin" track "$work/vtest" -o "$work/track" -q --format csv --interpolate 0 --smoothing 0
  tail -n +2 "$work/track/vtest.csv" | cut -d, -f1,2
}

case $case_name in
readme_pipeline)
  # The README's line as it is, but for the output file's place.
  pipeline=$(grep -m1 '^gst-launch-1.0 ' README.md)
  [[ $pipeline == *"location=vtest_tracks.mp4"* ]] || { echo "README pipeline not found or changed: $pipeline"; exit 1; }
  eval "${pipeline/location=vtest_tracks.mp4/location=$work/vtest_tracks.mp4}"
  # Every frame of vtest.avi, at its size, in H.264.
  probe=$(ffprobe -v error -count_frames -select_streams v:0 \
    -show_entries stream=codec_name,width,height,nb_read_frames -of csv=p=0 "$work/vtest_tracks.mp4")
  [[ $probe == "h264,768,576,795" ]] || { echo "unexpected video: $probe"; exit 1; }
  ;;
python_example)
  # The README shows the example file as it is.
  /usr/bin/python3 - README.md gst/examples/print_track_ids.py <<'PY'
import sys
readme, example = (open(p).read() for p in sys.argv[1:])
if "```python\n" + example + "```" not in readme:
    sys.exit("README.md does not show gst/examples/print_track_ids.py as it is")
PY
  /usr/bin/python3 gst/examples/print_track_ids.py > "$work/example.out"
  # Its ids are tavrin track's, frame by frame, in the same order.
  sed -E 's/^frame ([0-9]+): track ([0-9]+) .*/\1,\2/' "$work/example.out" > "$work/example.ids"
  track_ids > "$work/track.ids"
  if ! cmp -s "$work/example.ids" "$work/track.ids"; then
    diff "$work/example.ids" "$work/track.ids" | head -20
    exit 1
  fi
  echo "$(wc -l < "$work/example.ids") (frame, id) pairs equal to tavrin track --interpolate 0 --smoothing 0"
  ;;
*)
  echo "unknown case $case_name"; exit 2 ;;
esac
