#!/usr/bin/env bash
# Runs video_tracker or detection_viewer the way a person does: both paths typed on standard
# input, the window shown on a private Xvfb display, keys pressed with xdotool, the screen
# captured with ImageMagick's import and its pixels checked.
#
#   window_test.sh SCENARIO VIDEO_TRACKER DETECTION_VIEWER VIDEO_FIXTURE WORK_DIR
#
# Every wait is bounded, so a hung program fails the test instead of stalling it.
set -uo pipefail

scenario=$1
video_tracker=$2
detection_viewer=$3
fixture=$4
work=$5

rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1

xvfb_pid=
prog_pid=
cleanup() {
  [ -n "$prog_pid" ] && kill "$prog_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
}
trap cleanup EXIT

fail() {
  echo "FAIL ($scenario): $*" >&2
  for f in out.txt err.txt; do
    if [ -f "$f" ]; then
      echo "--- $f ---" >&2
      grep -v '^\[' "$f" | tail -40 >&2
    fi
  done
  exit 1
}

# Xvfb picks a free display number itself, so parallel tests cannot race for one.
start_display() {
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>display.txt 2>xvfb.log &
  xvfb_pid=$!
  local i
  for ((i = 0; i < 200; i++)); do
    [ -s display.txt ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb did not start: $(cat xvfb.log)"
    sleep 0.05
  done
  [ -s display.txt ] || fail "Xvfb gave no display number"
  export DISPLAY=":$(head -1 display.txt)"
  mkdir -p -m 700 runtime
  export XDG_RUNTIME_DIR=$work/runtime
}

# make_video NAME FRAMES: a plain 400x300 video at ten frames per second.
make_video() {
  "$fixture" video "$1" "$2" 400 300 || fail "cannot write the test video"
}

# fill_folder DIR FIRST LAST CONTENT: files FIRST.csv .. LAST.csv holding CONTENT.
fill_folder() {
  mkdir -p "$1"
  local i
  for ((i = $2; i <= $3; i++)); do
    printf '%s' "$4" >"$1/$i.csv"
  done
}

# start_program BINARY VIDEO FOLDER: runs it in the background with both paths typed.
start_program() {
  printf '%s\n%s\n' "$2" "$3" >input.txt
  "$1" <input.txt >out.txt 2>err.txt &
  prog_pid=$!
}

# run_program BINARY VIDEO FOLDER: runs it to the end; sets status.
run_program() {
  start_program "$@"
  wait_exit
}

# wait_exit: waits at most 60 s for the program to end; sets status.
wait_exit() {
  local i
  for ((i = 0; i < 1200; i++)); do
    kill -0 "$prog_pid" 2>/dev/null || break
    sleep 0.05
  done
  kill -0 "$prog_pid" 2>/dev/null && fail "program still running after 60 s"
  wait "$prog_pid"
  status=$?
  prog_pid=
}

# wait_window TITLE: waits for the window to be shown and gives it the keyboard focus.
wait_window() {
  window=$(timeout 30 xdotool search --sync --onlyvisible --name "^$1\$" | head -1)
  [ -n "$window" ] || fail "window '$1' did not appear"
  timeout 10 xdotool windowfocus --sync "$window" || fail "cannot focus window '$1'"
  # Keep the pointer off the window so that no tooltip covers the picture.
  xdotool mousemove 1599 999
}

# key NAME: one key press to the focused window.
key() {
  timeout 10 xdotool key "$1" || fail "xdotool key $1 failed"
}

# wait_line ERE [AFTER]: waits until a standard output line after line AFTER matches.
wait_line() {
  local after=${2:-0} i
  for ((i = 0; i < 600; i++)); do
    tail -n +"$((after + 1))" out.txt | grep -Eq -- "$1" && return 0
    kill -0 "$prog_pid" 2>/dev/null || break
    sleep 0.05
  done
  tail -n +"$((after + 1))" out.txt | grep -Eq -- "$1" || fail "no output line matching '$1'"
}

line_number() {
  grep -En -- "$1" out.txt | tail -1 | cut -d: -f1
}

# probe CHECK...: screenshot of the screen, checked by the fixture (a few tries, the window
# may still be painting).
probe() {
  local try
  for try in 1 2 3 4 5; do
    import -window root shot.png 2>>import.log &&
      "$fixture" probe shot.png 400 300 "$@" 2>probe.log && return 0
    sleep 0.5
  done
  cp shot.png "$work/failed_shot.png" 2>/dev/null
  fail "screenshot check: $(cat probe.log)"
}

# expect_status N
expect_status() {
  [ "$status" -eq "$1" ] || fail "exit status $status, expected $1"
}

# expect_lines FILE: the file's lines without the tracker's trace lines and the window
# toolkit's notices must match standard input line by line; <n> stands for a number.
expect_lines() {
  local file=$1 expected actual n=0 pattern
  mapfile -t expected
  mapfile -t actual < <(grep -v -e '^\[' -e '^qt\.' -e '^QStandardPaths' "$file")
  for ((n = 0; n < ${#expected[@]} || n < ${#actual[@]}; n++)); do
    pattern=$(printf '%s' "${expected[n]-}" | sed -e 's/[][\.*^$(){}+?|]/\\&/g' -e 's/<n>/[-+0-9.e]+/g')
    if [ -z "${expected[n]+x}" ] || [ -z "${actual[n]+x}" ] ||
      ! printf '%s\n' "${actual[n]}" | grep -Eqx -- "$pattern"; then
      fail "$file line $((n + 1)): got '${actual[n]-<none>}', expected '${expected[n]-<none>}'"
    fi
  done
}

expect_no_line() {
  grep -Eq -- "$1" out.txt && fail "unexpected output line matching '$1'"
  return 0
}

prompts="Plz input the video Absolute path: Plz input the Absolute path of folder contains each detection per frame: "
person_car=$'140.5,100.5,220.5,260.5,0.876,0\n260.5,170.5,380.5,250.5,0.6,2\n'

# Where the tracks of person_car are drawn: each box outlined in its class colour with the
# video showing inside, its label strip (text height 12 + 5) resting on the box's top edge,
# as wide as the label, white text on it; then the counters at the top left.
#   person: box 140,100-220,260; label "ID:n person 0.88", 134 wide
#   car:    box 260,170-380,250; label "ID:n car 0.60", 106 wide
tracked_checks=(
  at:140:180:red at:220:180:red at:180:260:red at:180:180:background
  at:140:84:red at:274:84:red at:277:90:background at:180:80:background any:141:84:273:99:white
  at:260:210:blue at:380:210:blue at:320:250:blue at:320:210:background
  at:260:154:blue at:366:154:blue at:369:160:background any:261:154:365:169:white
  any:10:10:140:32:green any:10:40:140:62:green any:10:75:120:92:red any:10:100:120:117:blue
)

case "$scenario" in

video_tracker.run_to_end)
  # Five video frames, six CSV files: 3.csv is empty, 5.csv is missing, 7.csv is never
  # reached. Frame 6 is tracked, then the video ends. A bus box a billion pixels wide is
  # tracked and drawn without stalling; a motorcycle box of NaN corners is no box, and the
  # tracker leaves it out.
  make_video in.avi 5
  mkdir csv
  printf 'x1,y1,x2,y2,score,class\n%s300,20,330,60,0.7,6\n1,2,3,4,5\n' "$person_car" >csv/1.csv
  printf '%s-1e9,-1e9,1e9,1e9,0.8,5\n' "$person_car" >csv/2.csv
  : >csv/3.csv
  printf '%snan,nan,nan,nan,0.9,3\n' "$person_car" >csv/4.csv
  printf '%s' "$person_car" >csv/6.csv
  printf '%s' "$person_car" >csv/7.csv
  start_display
  run_program "$video_tracker" "$work/in.avi" "$work/csv"
  expect_status 0
  expect_lines out.txt <<EOF
${prompts}Video Info: 400x300 @ 10 FPS
Found 6 csv files. Processing...
Frame 1 detections: 3 objects, Classes: 0(person) 2(car) 6(unknown) 
Tracking cost: <n> ms, Tracked objects: 3
Frame 2 detections: 3 objects, Classes: 0(person) 2(car) 5(bus) 
Tracking cost: <n> ms, Tracked objects: 3
Frame 3: no detections.
Frame 4 detections: 3 objects, Classes: 0(person) 2(car) 3(motorcycle) 
Tracking cost: <n> ms, Tracked objects: 2
Frame 5: no detections.
Frame 6 detections: 2 objects, Classes: 0(person) 2(car) 
Tracking cost: <n> ms, Tracked objects: 2
End of video or failed to read frame 6

=== Multi-class Tracking Results ===
Processed frames: 4
Average Time Cost: <n> ms
Average FPS: <n>
Total Time: <n> seconds

=== Class Statistics ===
Class 0 (person): 4 total tracks
Class 2 (car): 4 total tracks
Class 5 (bus): 1 total tracks
Class 6 (unknown): 1 total tracks
EOF
  expect_lines err.txt <<EOF
Error parsing field: 'x1' in file: $work/csv/1.csv
Error parsing field: 'y1' in file: $work/csv/1.csv
Error parsing field: 'x2' in file: $work/csv/1.csv
Error parsing field: 'y2' in file: $work/csv/1.csv
Error parsing field: 'score' in file: $work/csv/1.csv
Error parsing field: 'class' in file: $work/csv/1.csv
Warning: Failed to open file: $work/csv/5.csv
EOF
  ;;

video_tracker.pause_and_escape)
  # Space pauses on a tracked frame, which is then on screen; any key goes on; ESC stops
  # with "Program Terminate" and the report. Both tracks are reported on every frame.
  make_video in.avi 60
  fill_folder csv 1 60 "$person_car"
  start_display
  start_program "$video_tracker" "$work/in.avi" "$work/csv"
  wait_window "Multi-class OCSort Tracking"
  key space
  wait_line '^Paused\. Press any key to continue\.\.\.$'
  probe "${tracked_checks[@]}"
  paused_at=$(line_number '^Paused')
  key a
  wait_line '^Frame [0-9]+ detections' "$paused_at"
  key Escape
  wait_exit
  expect_status 0
  processed=$(sed -n 's/^Processed frames: //p' out.txt)
  [[ $processed =~ ^[0-9]+$ ]] && [ "$processed" -ge 2 ] && [ "$processed" -lt 60 ] ||
    fail "processed frames '$processed'"
  sed -n '/^Program Terminate$/,$p' out.txt >tail.txt
  expect_lines tail.txt <<EOF
Program Terminate

=== Multi-class Tracking Results ===
Processed frames: $processed
Average Time Cost: <n> ms
Average FPS: <n>
Total Time: <n> seconds

=== Class Statistics ===
Class 0 (person): $processed total tracks
Class 2 (car): $processed total tracks
EOF
  ;;

video_tracker.escape_without_detections)
  # Frames without detections show only the frame counter; ESC on one stops silently and
  # the report has nothing to average.
  make_video in.avi 60
  fill_folder csv 1 60 ""
  start_display
  start_program "$video_tracker" "$work/in.avi" "$work/csv"
  wait_window "Multi-class OCSort Tracking"
  key space
  wait_line '^Paused\.'
  probe any:10:10:140:32:green none:0:40:399:299:green none:0:0:399:299:red none:0:0:399:299:blue
  paused_at=$(line_number '^Paused')
  key a
  wait_line '^Frame [0-9]+: no detections\.$' "$paused_at"
  key Escape
  wait_exit
  expect_status 0
  expect_no_line 'Program Terminate|detections:|Tracking cost'
  sed -n '/^=== Multi-class Tracking Results ===$/,$p' out.txt >tail.txt
  expect_lines tail.txt <<EOF
=== Multi-class Tracking Results ===
Processed frames: 0
Average Time Cost: 0 ms
Average FPS: 0
Total Time: 0 seconds

=== Class Statistics ===
EOF
  ;;

detection_viewer.run_to_end)
  # Three CSV files and a two-frame video: the third file (missing, and named through the
  # folder's trailing slash) is read, then the video read fails. No report follows.
  make_video in.avi 2
  mkdir csv
  printf '%snan,nan,nan,nan,0.9,6\n-1e9,-1e9,1e9,1e9,0.8,5\n' "$person_car" >csv/1.csv
  : >csv/2.csv
  : >csv/summary.csv
  start_display
  run_program "$detection_viewer" "$work/in.avi" "$work/csv/"
  expect_status 0
  expect_lines out.txt <<EOF
${prompts}Video Info: 400x300 @ 10 FPS
Found 3 csv files. Processing...
Frame 1 detections: 4 objects, Classes: 0(person) 2(car) 5(bus) 6(unknown) 
Frame 2: no detections.
End of video or failed to read frame 3
EOF
  expect_lines err.txt <<EOF
Warning: Failed to open file: $work/csv//3.csv
EOF
  ;;

detection_viewer.pause_and_escape)
  # Raw detections: truncated corners, "name score" labels, grey for a class without a
  # name, no counters beyond the frame number.
  make_video in.avi 60
  fill_folder csv 1 60 $'140.9,100.9,220.9,260.9,0.876,0\n260,170,380,250,0.6,6\n'
  start_display
  start_program "$detection_viewer" "$work/in.avi" "$work/csv"
  wait_window "Detection Only"
  key space
  wait_line '^Paused\.'
  # person 0.88: 96 wide; unknown 0.60: 111 wide.
  probe at:140:180:red at:220:180:red at:180:260:red at:180:180:background \
    at:140:84:red at:236:84:red at:239:90:background any:141:84:235:99:white \
    at:260:210:grey at:380:210:grey at:320:250:grey at:320:210:background \
    at:260:154:grey at:371:154:grey at:374:160:background any:261:154:370:169:white \
    any:10:10:140:32:green none:0:40:130:299:green none:0:40:130:299:red
  paused_at=$(line_number '^Paused')
  key a
  wait_line '^Frame [0-9]+ detections: 2 objects, Classes: 0\(person\) 6\(unknown\) $' "$paused_at"
  key Escape
  wait_exit
  expect_status 0
  [ "$(tail -1 out.txt)" = "Program Terminate" ] || fail "last line is not 'Program Terminate'"
  expect_no_line 'Results|Statistics'
  ;;

detection_viewer.escape_without_detections)
  # Unlike the tracker, the viewer says "Program Terminate" on a frame without detections.
  make_video in.avi 60
  fill_folder csv 1 60 ""
  start_display
  start_program "$detection_viewer" "$work/in.avi" "$work/csv"
  wait_window "Detection Only"
  key Escape
  wait_exit
  expect_status 0
  [ "$(tail -1 out.txt)" = "Program Terminate" ] || fail "last line is not 'Program Terminate'"
  [ "$(tail -2 out.txt | head -1 | grep -Ec '^Frame [0-9]+: no detections\.$')" = 1 ] ||
    fail "no frame without detections before 'Program Terminate'"
  ;;

video_tracker.skipped_frames)
  # The folder holds files only for frames with detections (1, 2 and 5 of a six-frame video):
  # the frames up to the highest number are read, not just as many as there are files.
  make_video in.avi 6
  mkdir csv
  for f in 1 2 5; do printf '%s' "$person_car" >"csv/$f.csv"; done
  start_display
  run_program "$video_tracker" "$work/in.avi" "$work/csv"
  expect_status 0
  expect_lines out.txt <<EOF
${prompts}Video Info: 400x300 @ 10 FPS
Found 3 csv files. Processing...
Frame 1 detections: 2 objects, Classes: 0(person) 2(car) 
Tracking cost: <n> ms, Tracked objects: 2
Frame 2 detections: 2 objects, Classes: 0(person) 2(car) 
Tracking cost: <n> ms, Tracked objects: 2
Frame 3: no detections.
Frame 4: no detections.
Frame 5 detections: 2 objects, Classes: 0(person) 2(car) 
Tracking cost: <n> ms, Tracked objects: 2

=== Multi-class Tracking Results ===
Processed frames: 3
Average Time Cost: <n> ms
Average FPS: <n>
Total Time: <n> seconds

=== Class Statistics ===
Class 0 (person): 3 total tracks
Class 2 (car): 3 total tracks
EOF
  expect_lines err.txt <<EOF
Warning: Failed to open file: $work/csv/3.csv
Warning: Failed to open file: $work/csv/4.csv
EOF
  ;;

*.no_display)
  # Without a display the program says so in one line, with the way to run it without a
  # screen, before any window is opened; start-up has gone as usual until then.
  unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
  program=$video_tracker
  [[ $scenario == detection_viewer.* ]] && program=$detection_viewer
  make_video in.avi 2
  mkdir csv
  printf '%s' "$person_car" >csv/1.csv
  for display in "" ":65000"; do
    if [ -n "$display" ]; then export DISPLAY=$display; fi
    run_program "$program" "$work/in.avi" "$work/csv"
    expect_status 255
    expect_lines out.txt <<EOF
${prompts}Video Info: 400x300 @ 10 FPS
Found 1 csv files. Processing...
EOF
    if [ -z "$display" ]; then
      problem="neither DISPLAY nor WAYLAND_DISPLAY is set"
    else
      problem="cannot connect to the X display $display"
    fi
    expect_lines err.txt <<<"Error: no display to show the window on ($problem); on a machine without a screen, run it under a virtual one: xvfb-run -a $program"
  done
  ;;

*.bad_video)
  # The video is opened before anything is shown, so no display is needed.
  unset DISPLAY
  program=$video_tracker
  [[ $scenario == detection_viewer.* ]] && program=$detection_viewer
  mkdir csv
  printf '%s' "$person_car" >csv/1.csv
  printf 'not a video\n' >broken.avi
  for video in "$work/missing.avi" "$work/broken.avi"; do
    run_program "$program" "$video" "$work/csv"
    expect_status 255
    expect_lines out.txt <<<"${prompts}Error opening video file. Please check the Video file Path"
  done
  ;;

*.no_csv_files)
  unset DISPLAY
  program=$video_tracker
  [[ $scenario == detection_viewer.* ]] && program=$detection_viewer
  make_video in.avi 2
  mkdir -p empty/1.csv
  printf '1,2,3,4,5,6\n' >empty/1.CSV
  printf '1,2,3,4,5,6\n' >empty/notes.txt
  run_program "$program" "$work/in.avi" "$work/empty"
  expect_status 255
  expect_lines out.txt <<<"${prompts}Video Info: 400x300 @ 10 FPS"
  expect_lines err.txt <<<"No CSV files found in folder: $work/empty"
  # A folder that is not there is reported by the counting first.
  run_program "$program" "$work/in.avi" "$work/nowhere"
  expect_status 255
  [ "$(grep -c '^Filesystem error: ' err.txt)" = 1 ] || fail "no 'Filesystem error: ' line"
  [ "$(tail -1 err.txt)" = "No CSV files found in folder: $work/nowhere" ] || fail "last error line"
  ;;

*)
  fail "unknown scenario"
  ;;
esac

echo "PASS $scenario"
