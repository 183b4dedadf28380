# Shared by the tests of the repository checks (check-layout, check-links): each case makes a
# fresh tree with the test's own `tree DIR`, changes it, runs "$check" on it and compares the
# exit status and one expected line. Sourced after `check` is set; `finish` ends the test.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# case_ NAME EXPECTED_STATUS EXPECTED_LINE SETUP: SETUP is run in a fresh tree's folder.
case_() {
  local name=$1 want_status=$2 want_line=$3 setup=$4 dir=$work/$1 out status
  tree "$dir"
  (cd "$dir" && eval "$setup")
  out=$("$check" "$dir" 2>&1)
  status=$?
  if [ "$status" -ne "$want_status" ]; then
    echo "FAIL $name: exit status $status, expected $want_status"; echo "$out" | sed 's/^/    /'
    failures=$((failures + 1))
  elif [ -n "$want_line" ] && ! grep -qF -- "$want_line" <<<"$out"; then
    echo "FAIL $name: no line with: $want_line"; echo "$out" | sed 's/^/    /'
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

finish() {
  if ((failures)); then
    echo "$failures case(s) failed"
    exit 1
  fi
  echo "all cases passed"
}
