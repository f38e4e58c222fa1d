#!/usr/bin/env bash
# Runs a console program as a user does and checks what it did.
#
#   run_program.sh PROGRAM INPUT STATUS EXPECTED
#
# INPUT is typed at the prompt followed by a line end ("-" closes standard input at once).
# The exit status must be STATUS. Standard output, less the tracker's trace lines (those
# starting with "["), must match EXPECTED.out line by line; standard error must match
# EXPECTED.err, or be empty when that file does not exist. In an expected file a line
# starting with "~" is an extended regular expression for the whole line, and a line
# "..." stands for any number of lines.
set -uo pipefail

program=$1 input=$2 status=$3 expected=$4
if [ ! -f "$expected.out" ]; then
  echo "FAIL: no expected output $expected.out"
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ "$input" = "-" ]; then
  "$program" </dev/null >"$work/stdout" 2>"$work/stderr"
else
  "$program" <<<"$input" >"$work/stdout" 2>"$work/stderr"
fi
rc=$?

failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

line_matches() {
  local pattern=$1 line=$2
  if [[ $pattern == "~"* ]]; then
    [[ $line =~ ^(${pattern:1})$ ]]
  else
    [[ $line == "$pattern" ]]
  fi
}

# compare ACTUAL EXPECTED LABEL
compare() {
  local -a got want
  mapfile -t got <"$1"
  mapfile -t want <"$2"
  local g=0 w=0 pattern
  while [ "$w" -lt "${#want[@]}" ]; do
    pattern=${want[w]}
    if [ "$pattern" = "..." ]; then
      w=$((w + 1))
      if [ "$w" -eq "${#want[@]}" ]; then
        g=${#got[@]}
        break
      fi
      pattern=${want[w]}
      while [ "$g" -lt "${#got[@]}" ] && ! line_matches "$pattern" "${got[g]}"; do
        g=$((g + 1))
      done
    fi
    if [ "$g" -ge "${#got[@]}" ]; then
      fail "$3: missing line: $pattern"
      return
    fi
    if ! line_matches "$pattern" "${got[g]}"; then
      fail "$3 line $((g + 1)): expected: $pattern"
      echo "$3 line $((g + 1)):      got: ${got[g]}"
      return
    fi
    g=$((g + 1))
    w=$((w + 1))
  done
  if [ "$g" -lt "${#got[@]}" ]; then
    fail "$3 line $((g + 1)): unexpected: ${got[g]}"
  fi
}

[ "$rc" -eq "$status" ] || fail "exit status $rc, expected $status"
sed '/^\[/d' "$work/stdout" >"$work/own_stdout"
compare "$work/own_stdout" "$expected.out" "stdout"
if [ -f "$expected.err" ]; then
  compare "$work/stderr" "$expected.err" "stderr"
else
  compare "$work/stderr" /dev/null "stderr"
fi

if [ "$failed" -ne 0 ]; then
  echo "--- full standard output ---"
  cat "$work/stdout"
  echo "--- standard error ---"
  cat "$work/stderr"
  exit 1
fi
exit 0
