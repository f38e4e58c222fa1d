#!/usr/bin/env bash
# Runs `tavrin track` as a user does in one scenario and checks its exit status, its
# messages and the files it leaves.
#
#   track_cases.sh TAVRIN REPO SCENARIO
#
# REPO is the repository root (inputs come from data/ and tests/data/track/); every run
# writes under a fresh temporary folder.
set -uo pipefail

tavrin=$1 repo=$2 scenario=$3 verb=track
fixtures=$repo/tests/data/track
source "$(dirname "$0")/cases_common.sh"

# The tracker settings of the interpolation fixture: report matched tracks only, from the
# first match on, so each expected row is a detection's box or an interpolated one.
matched_only=(--min-hits 1 --max-prediction-frames 0 --stable-max-missed 0 --confirmed-max-missed 0 --smoothing 0)

case "$scenario" in
  file)
    run "$repo/data/sequences/PETS09-S2L1-det.txt" -o out
    expect_rc 0
    expect_files out "PETS09-S2L1-det.txt "
    [ "$(wc -l <out/PETS09-S2L1-det.txt)" -gt 4000 ] || fail "too few rows"
    grep -q '^PETS09-S2L1-det  *795  *4359 ' out.txt || fail "summary table lacks the sequence's counts"
    # Every line a MOTChallenge result line with an integer id from 1.
    grep -Evq '^[0-9]+,[1-9][0-9]*,([^,]+,){5}-1,-1,-1$' out/PETS09-S2L1-det.txt && fail "a line is not a result line"
    ;;
  sequence_folder)
    run "$repo/data/dev/MOT15-train/TUD-Campus/" -o out --format csv -q
    expect_rc 0
    expect_files out "TUD-Campus.csv "
    [ "$(head -1 out/TUD-Campus.csv)" = "frame,id,x1,y1,x2,y2,conf,class" ] || fail "no CSV header"
    [ -s out.txt ] && fail "--quiet printed: $(cat out.txt)"
    ;;
  split_folder)
    run "$repo/data/dev/MOT15-train" "$repo/data/dev/MOT20-train" -o out
    expect_rc 0
    expect_files out "ADL-Rundle-6.txt ADL-Rundle-8.txt ETH-Bahnhof.txt ETH-Pedcross2.txt ETH-Sunnyday.txt KITTI-13.txt KITTI-17.txt MOT20-01.txt PETS09-S2L1.txt TUD-Campus.txt TUD-Stadtmitte.txt Venice-2.txt "
    grep -q '^total ' out.txt || fail "no total line"
    ;;
  parallel_same_as_serial)
    for j in 1 2 5; do
      run "$repo/data/dev/MOT15-train" "$repo/data/sequences/MOT20-01-det.txt" -o "j$j" -j "$j" -q --interpolate 5
      expect_rc 0
    done
    for f in j1/*; do
      expect_same "$f" "j2/${f#j1/}"
      expect_same "$f" "j5/${f#j1/}"
    done
    ;;
  config_round_trip)
    run --print-config --max-age 45 --score-threshold 0.35 --low-score-pass false --interpolate-seconds 0.5
    expect_rc 0
    cp out.txt printed.toml
    run --config printed.toml --print-config
    expect_rc 0
    expect_same out.txt printed.toml
    # A flag beats the file; the file beats the defaults.
    run --config printed.toml --max-age 7 --print-config
    grep -Fxq 'max_age = 7' out.txt || fail "--max-age did not override the file"
    grep -Fxq 'score_threshold = 0.35' out.txt || fail "the file's score_threshold was lost"
    # Tracking with the file gives what the flags give.
    run "$repo/data/sequences/MOT20-01-det.txt" -o by_flags -q --max-age 45 --score-threshold 0.35 --low-score-pass false
    run "$repo/data/sequences/MOT20-01-det.txt" -o by_file -q --config printed.toml
    expect_same by_flags/MOT20-01-det.txt by_file/MOT20-01-det.txt
    ;;
  bad_config)
    printf 'max_age = 30\nmax_agee = 4\n' >bad.toml
    run "$repo/data/sequences/PETS09-S2L1-det.txt" -o out --config bad.toml
    expect_rc 2
    expect_err "tavrin track: bad.toml:2: unknown setting 'max_agee'"
    [ -e out ] && fail "a rejected config still created the output folder"
    run --print-config --interpolate -3
    expect_rc 2
    expect_err "tavrin track: interpolate must be between 0 and 100000"
    ;;
  interpolate_2 | interpolate_3)
    n=${scenario#interpolate_}
    run "$fixtures/interpolate_gaps.txt" -o out -q --interpolate "$n" "${matched_only[@]}"
    expect_rc 0
    expect_same out/interpolate_gaps.txt "$fixtures/interpolate_gaps.$n.expected"
    ;;
  frame_clock)
    # Two people in frames 1 to 10, nobody until frame 501, then someone at the first one's
    # place: the frames between count, so the newcomer is somebody new.
    run "$fixtures/left_and_came_back.txt" -o out -q
    expect_rc 0
    [ "$(awk -F, '$1 >= 501 { print $2 }' out/left_and_came_back.txt | sort -u)" = 3 ] ||
      fail "the newcomer did not get id 3: $(grep '^50[1-9],' out/left_and_came_back.txt | head -3)"
    ;;
  max_age_in_seconds)
    # One person, away for 20 frames. Without a frame rate the default 30 frames keep the
    # track; at 10 frames a second the default 1.5 s (15 frames) do not.
    mkdir -p seqs/ten_fps/det
    cp "$fixtures/gap_of_20_frames.txt" seqs/ten_fps/det/det.txt
    printf '[Sequence]\nframeRate=10\n' >seqs/ten_fps/seqinfo.ini
    run "$fixtures/gap_of_20_frames.txt" seqs -o out -q
    expect_rc 0
    [ "$(cut -d, -f2 out/gap_of_20_frames.txt | sort -u)" = 1 ] || fail "the track was not kept over 20 frames"
    [ "$(awk -F, '$1 > 30 { print $2 }' out/ten_fps.txt | sort -u)" = 2 ] || fail "the track was kept past 1.5 s"
    ;;
  interpolate_seconds)
    # gamma's seqinfo.ini says 7 frames a second: 0.3 s is 2 frames, for it alone.
    mkdir -p seqs/gamma/det seqs/plain/det
    cp "$fixtures/interpolate_gaps.txt" seqs/gamma/det/det.txt
    cp "$fixtures/interpolate_gaps.txt" seqs/plain/det/det.txt
    printf '[Sequence]\nframeRate=7\n' >seqs/gamma/seqinfo.ini
    run seqs -o out -q --interpolate 3 --interpolate-seconds 0.3 "${matched_only[@]}"
    expect_rc 0
    expect_same out/gamma.txt "$fixtures/interpolate_gaps.2.expected"
    expect_same out/plain.txt "$fixtures/interpolate_gaps.3.expected"
    ;;
  missing_folder)
    run "$repo/data/sequences/PETS09-S2L1-det.txt" nowhere/MOT17 -o out -q
    expect_rc 1
    expect_err "tavrin track: nowhere/MOT17: no such file or folder"
    # The input that exists is still tracked.
    expect_files out "PETS09-S2L1-det.txt "
    ;;
  unreadable_file)
    cp "$repo/data/sequences/PETS09-S2L1-det.txt" locked.txt
    chmod 000 locked.txt
    mkdir out && chmod 777 out "$work"
    # Root reads every file: run as nobody then.
    as_user=()
    [ "$(id -u)" -eq 0 ] && as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    "${as_user[@]}" "$tavrin" track locked.txt "$repo/data/dev/MOT15-train/TUD-Campus" -o out >out.txt 2>err.txt
    rc=$?
    expect_rc 1
    expect_err "tavrin track: locked.txt: cannot read: Permission denied"
    grep -q '^locked  *failed$' out.txt || fail "the table does not show the failed sequence"
    expect_files out "TUD-Campus.txt "
    ;;
  broken_beside_good)
    run "$fixtures/split_with_broken" -o out -j 2
    expect_rc 1
    expect_err "tavrin track: $fixtures/split_with_broken/broken/det/det.txt:16: more than 10 bad lines (expected at least 7 fields, found 1), giving up"
    expect_err "tavrin track: $fixtures/split_with_broken/empty/det/det.txt: no detections"
    expect_files out "alpha.txt gamma.txt "
    ;;
  bad_lines_reported)
    { head -3 "$repo/data/vtest/det.txt"; echo "2,-1,10,x,5,5,0.9"; head -6 "$repo/data/vtest/det.txt" | tail -3; } >some_bad.txt
    run some_bad.txt -o out -q
    expect_rc 0
    expect_err "some_bad.txt:4: Error parsing line: 2,-1,10,x,5,5,0.9 - field 4 (top) is not a finite number"
    expect_files out "some_bad.txt "
    ;;
  existing_output)
    mkdir out
    echo "earlier results" >out/TUD-Campus.txt
    run "$repo/data/dev/MOT15-train/TUD-Campus" "$repo/data/dev/MOT15-train/KITTI-17" -o out -q
    expect_rc 1
    expect_err "tavrin track: out/TUD-Campus.txt: already exists (--force replaces result files)"
    [ "$(cat out/TUD-Campus.txt)" = "earlier results" ] || fail "an existing result file was changed"
    expect_files out "TUD-Campus.txt "
    # An existing folder without clashing files is used as it is; --force replaces.
    run "$repo/data/dev/MOT15-train/KITTI-17" -o out -q
    expect_rc 0
    run "$repo/data/dev/MOT15-train/TUD-Campus" -o out -q --force
    expect_rc 0
    [ "$(cat out/TUD-Campus.txt)" = "earlier results" ] && fail "--force did not replace the file"
    expect_files out "KITTI-17.txt TUD-Campus.txt "
    # An output path that is a file.
    run "$repo/data/dev/MOT15-train/KITTI-17" -o out/KITTI-17.txt -q
    expect_rc 1
    expect_err "tavrin track: out/KITTI-17.txt: exists and is not a folder"
    ;;
  duplicate_names)
    run "$repo/data/dev/MOT15-train/PETS09-S2L1" "$repo/data/dev/MOT15-train" -o out -q
    expect_rc 1
    expect_err_match "^tavrin track: two sequences named PETS09-S2L1 \(.*\); only the first is tracked$"
    [ -f out/PETS09-S2L1.txt ] || fail "the first PETS09-S2L1 was not tracked"
    ;;
  *)
    fail "unknown scenario $scenario"
    ;;
esac

finish
