#!/usr/bin/env bash
# Runs `tavrin eval` as a user does in one scenario and checks its exit status, its output
# and the files it leaves.
#
#   eval_cases.sh TAVRIN REPO SCENARIO
#
# Inputs come from data/dev and tests/data/eval (copied to a fresh temporary folder, where
# the error scenarios break them).
set -uo pipefail

tavrin=$1 repo=$2 scenario=$3 verb=eval
source "$(dirname "$0")/cases_common.sh"
cp -r "$repo/tests/data/eval/TINY-train" "$repo/tests/data/eval/results" .
gt=TINY-train/TINY-01/gt/gt.txt
res=results/TINY-01.txt

run_tiny() { run --gt TINY-train --results results "$@"; }
# A failed run gives one line on standard error.
expect_one_error() {
  expect_rc 1
  [ "$(wc -l <err.txt)" -eq 1 ] || fail "standard error has $(wc -l <err.txt) lines, expected 1"
  expect_err "$1"
  expect_nothing_out
}
# replace_line FILE N TEXT
replace_line() { sed -i "$2s/.*/$3/" "$1"; }

case "$scenario" in
  mot17_rules)
    # The folder name says nothing of MOT15/MOT20: MOT17 rules, the box on the static person dropped.
    run_tiny
    expect_rc 0
    expect_out_match '^MOT17 rules, 1 sequence$'
    expect_out_match '^Sequence +HOTA +DetA +AssA +DetRe +DetPr +AssRe +AssPr +LocA +MOTA +MOTP +IDF1 +IDP +IDR +IDSW +Frag +MT +PT +ML +FP +FN +TP$'
    expect_out_match '^TINY-01 +([0-9.]+ +){8}87\.50 +100\.00 +94\.12 +88\.89 +100\.00 +0 +0 +2 +0 +0 +1 +0 +8$'
    expect_out_match '^COMBINED +([0-9.]+ +){8}87\.50 '
    ;;
  mot15_rules)
    run_tiny --benchmark MOT15
    expect_rc 0
    expect_out_match '^MOT15 rules, 1 sequence$'
    expect_out_match '^TINY-01 +([0-9.]+ +){8}75\.00 +100\.00 +88\.89 +80\.00 +100\.00 +0 +0 +2 +0 +0 +2 +0 +8$'
    ;;
  dev_csv)
    # A whole benchmark split, its name picking MOT15, with the CSV beside the table.
    run --gt "$repo/data/dev/MOT15-train" --results "$repo/data/dev/reference/MOT15-train/sort_frcnn" --csv scores.csv
    expect_rc 0
    expect_out_match '^MOT15 rules, 11 sequences$'
    expect_out_match '^COMBINED +36\.44 +37\.32 +36\.17 .* +39\.87 +72\.83 +45\.89 .* +549 +982 +120 +235 +145 +5871 +17573 +22332$'
    [ "$(wc -l <scores.csv)" -eq 13 ] || fail "scores.csv has $(wc -l <scores.csv) lines, expected 13"
    head -1 scores.csv | grep -q '^sequence,HOTA,DetA,AssA,' || fail "scores.csv lacks its header"
    grep -q '^COMBINED,0\.3644143046778' scores.csv || fail "scores.csv lacks the combined HOTA at full precision"
    [ -z "$(ls | grep tmp)" ] || fail "a temporary file is left"
    ;;
  seqmap)
    printf 'name\nTINY-01\n' >map.txt
    run_tiny --seqmap map.txt
    expect_rc 0
    printf 'name\nTINY-02\n' >map.txt
    run_tiny --seqmap map.txt
    expect_one_error "tavrin eval: TINY-train/TINY-02: no folder for sequence TINY-02"
    ;;
  single_sequence)
    # One sequence folder as GT; its name picks MOT20.
    run --gt "$repo/data/dev/MOT20-train/MOT20-01" --results "$repo/data/dev/reference/MOT20-train/tavrin_std"
    expect_rc 0
    expect_out_match '^MOT20 rules, 1 sequence$'
    expect_out_match '^MOT20-01 +73\.63 '
    ;;
  missing_gt)
    run --gt nowhere --results results
    expect_one_error "tavrin eval: nowhere: no such ground-truth folder"
    ;;
  missing_gt_file)
    rm "$gt"
    run_tiny
    expect_one_error "tavrin eval: TINY-train: no sequence folder with gt/gt.txt"
    ;;
  missing_seqinfo)
    rm TINY-train/TINY-01/seqinfo.ini
    run_tiny
    expect_one_error "tavrin eval: TINY-train/TINY-01/seqinfo.ini: cannot read: No such file or directory"
    ;;
  missing_result_file)
    rm "$res"
    run_tiny
    expect_one_error "tavrin eval: results/TINY-01.txt: no result file for sequence TINY-01"
    ;;
  malformed_number)
    replace_line "$res" 3 '1,3,5x0,100,50,100,1,-1,-1,-1'
    run_tiny
    expect_one_error 'tavrin eval: results/TINY-01.txt:3: field 3 is not a number: "5x0"'
    ;;
  short_line)
    replace_line "$gt" 4 '2,1,105,100,50,100,1'
    run_tiny
    expect_one_error "tavrin eval: TINY-train/TINY-01/gt/gt.txt:4: expected at least 8 comma-separated fields, found 7"
    ;;
  negative_size)
    replace_line "$res" 5 '2,2,305,100,-50,100,1,-1,-1,-1'
    run_tiny
    expect_one_error "tavrin eval: results/TINY-01.txt:5: negative box size -50 x 100"
    ;;
  beyond_length)
    replace_line "$gt" 10 '5,2,315,100,50,100,1,1,1'
    run_tiny
    expect_one_error "tavrin eval: TINY-train/TINY-01/gt/gt.txt:10: frame 5 is outside the sequence (frames 1 to 4)"
    ;;
  duplicate_id)
    replace_line "$res" 5 '2,1,305,100,50,100,1,-1,-1,-1'
    run_tiny
    expect_one_error "tavrin eval: results/TINY-01.txt:5: tracker id 1 appears twice in frame 2 (also line 4)"
    ;;
  csv_kept_on_error)
    echo "earlier scores" >scores.csv
    rm "$res"
    run_tiny --csv scores.csv
    expect_rc 1
    [ "$(cat scores.csv)" = "earlier scores" ] || fail "scores.csv was changed by a failed run"
    ;;
  csv_unwritable)
    run_tiny --csv nowhere/scores.csv
    expect_rc 1
    expect_err "tavrin eval: nowhere/scores.csv: cannot be written: No such file or directory"
    ;;
  bad_benchmark)
    run_tiny --benchmark MOT99
    expect_rc 2
    expect_err 'tavrin eval: --benchmark must be MOT15, MOT17 or MOT20, not "MOT99"'
    ;;
  csv_results)
    # The CSV form of tavrin track (corners under a header) scores as the MOT form does.
    run_tiny
    cp out.txt mot_scores.txt
    { echo "frame,id,x1,y1,x2,y2,conf,class"; awk -F, -v OFS=, '{ print $1, $2, $3, $4, $3 + $5, $4 + $6, $7, 0 }' "$res"; } >results/TINY-01.csv
    rm "$res"
    run_tiny
    expect_rc 0
    expect_same out.txt mot_scores.txt
    ;;
  benchmark_any_case)
    run_tiny --benchmark mot15
    expect_rc 0
    expect_out_match '^MOT15 rules, 1 sequence$'
    ;;
  empty_results)
    # No true positive: nothing is mislocated, LocA 100 for the sequence and COMBINED alike.
    : >"$res"
    run_tiny
    expect_rc 0
    expect_out_match '^TINY-01 +([0-9.]+ +){7}100\.00 '
    expect_out_match '^COMBINED +([0-9.]+ +){7}100\.00 '
    ;;
  out_of_range_rows)
    replace_line "$res" 3 '-3,3,50,100,50,100,1,-1,-1,-1'
    run_tiny
    expect_one_error 'tavrin eval: results/TINY-01.txt:3: field 1 (frame) is out of range (frames count from 1 to 2147483647): "-3"'
    replace_line "$res" 3 '1,3,1e30,100,50,100,1,-1,-1,-1'
    run_tiny
    expect_one_error 'tavrin eval: results/TINY-01.txt:3: field 3 is out of range (magnitude above 1e18, where box arithmetic overflows float): "1e30"'
    ;;
  *)
    fail "unknown scenario $scenario"
    ;;
esac

finish
