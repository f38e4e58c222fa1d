# The helpers of the *_cases.sh scripts, each of which runs one `tavrin` verb as a user does.
# Sourced once `tavrin` (the program) and `verb` are set; it moves into a fresh temporary
# folder, removed on exit. A script ends with `finish`.

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

# run ARGS...: runs tavrin VERB, leaving rc, out.txt and err.txt.
run() {
  "$tavrin" "$verb" "$@" >out.txt 2>err.txt
  rc=$?
}
expect_rc() { [ "$rc" -eq "$1" ] || fail "exit status $rc, expected $1"; }
expect_err() { grep -Fxq -- "$1" err.txt || fail "standard error lacks the line: $1"; }
expect_err_match() { grep -Eq -- "$1" err.txt || fail "standard error lacks a line matching: $1"; }
expect_out_match() { grep -Eq -- "$1" out.txt || fail "standard output lacks a line matching: $1"; }
expect_nothing_out() { [ ! -s out.txt ] || fail "standard output is not empty"; }
# expect_files FOLDER "NAME NAME ": the folder holds exactly these entries.
expect_files() {
  local got
  got=$(cd "$1" && ls -A | tr '\n' ' ')
  [ "$got" = "$2" ] || fail "$1 holds [$got], expected [$2]"
}
expect_same() { cmp -s "$1" "$2" || fail "$1 and $2 differ"; }

# Exits with the scenario's outcome, showing the last run's output when it failed.
finish() {
  if [ "$failed" -ne 0 ]; then
    echo "--- standard output ---"
    cat out.txt 2>/dev/null
    echo "--- standard error ---"
    cat err.txt 2>/dev/null
    exit 1
  fi
  exit 0
}
