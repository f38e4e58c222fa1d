#!/usr/bin/env bash
# Sends a signal to `tavrin track` or `tavrin render` while it runs, as Ctrl-C, kill or a
# closed terminal does, and checks that it stops with one line saying what it wrote, exit
# status 128 + the signal and no partial or temporary file.
#
#   signal_cases.sh TAVRIN REPO VERB SIGNAL      (VERB: track or render; SIGNAL: INT, TERM, HUP)
set -uo pipefail

tavrin=$1 repo=$2 verb=$3 signal=$4
source "$(dirname "$0")/cases_common.sh"
# Job control: a background job of a script would otherwise start with SIGINT ignored.
set -m

# start ARGS...: runs tavrin VERB in the background, its pid in $pid.
start() {
  "$tavrin" "$verb" "$@" >out.txt 2>err.txt &
  pid=$!
}
# wait_for GLOB: waits (up to a minute) until a file matching it shows up in out/.
wait_for() {
  for _ in $(seq 1200); do
    compgen -G "out/$1" >/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}
stop() {
  kill -"$signal" "$pid"
  wait "$pid"
  rc=$?
}
expect_rc_of_signal() { expect_rc $((128 + $(kill -l "$signal"))); }
expect_one_line() { [ "$(wc -l <err.txt)" -eq 1 ] || fail "standard error has $(wc -l <err.txt) lines, expected 1"; }

case "$verb" in
  track)
    # 40 copies of one sequence, one after another: long enough to be stopped midway.
    for i in $(seq -w 40); do
      mkdir -p "split/s$i/det"
      ln -s "$repo/data/sequences/MOT20-01-det.txt" "split/s$i/det/det.txt"
    done
    "$tavrin" track split/s01 -o reference -q || fail "the reference run failed"
    start split -o out -j 1
    wait_for 's*.txt' || fail "no result file appeared"
    stop
    expect_rc_of_signal
    expect_one_line
    written=$(ls out | wc -l)
    expect_err "tavrin track: interrupted by SIG$signal: wrote $written of 40 result files to out; the other $((40 - written)) were not written"
    [ "$written" -lt 40 ] || fail "the run was not stopped midway"
    # Only whole result files: nothing hidden, each the same as the reference.
    [ "$(ls -A out | grep -cv '^s[0-9]*\.txt$')" -eq 0 ] || fail "out holds other files: $(ls -A out)"
    for f in out/*.txt; do expect_same "$f" reference/s01.txt; done
    [ -s out.txt ] && fail "the summary table was printed: $(cat out.txt)"
    ;;
  render)
    mkdir out
    echo "earlier video" >out/r.mp4
    start --video /usr/share/doc/opencv-doc/examples/data/vtest.avi --detections "$repo/data/vtest/det.txt" -o out/r.mp4
    wait_for '.r.partial-*' || fail "no partial video appeared"
    sleep 0.3
    stop
    expect_rc_of_signal
    expect_one_line
    expect_err_match "^tavrin render: interrupted by SIG$signal at frame [0-9]+; nothing written \(out/r.mp4 left as it was\)$"
    expect_files out "r.mp4 "
    [ "$(cat out/r.mp4)" = "earlier video" ] || fail "the earlier video was changed"
    ;;
  *)
    fail "unknown verb $verb"
    ;;
esac

finish
