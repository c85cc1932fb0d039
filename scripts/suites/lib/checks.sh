# Shared by the suites that count their own checks: each check prints
# "ok   NAME" or "FAIL NAME" (with what the command said), and the suite
# ends with its count line "N passed, N failed", which scripts/test adds up.

passed=0
failed=0

ok() { passed=$((passed + 1)); echo "ok   $1"; }
ko() { failed=$((failed + 1)); echo "FAIL $1"; [ -z "${2:-}" ] || sed 's/^/     /' <<<"$2"; }

# check NAME COMMAND...: passes when COMMAND exits 0; shows its output otherwise.
check() {
  local name=$1 out
  shift
  if out=$("$@" 2>&1); then ok "$name"; else ko "$name" "$out"; fi
}

# The count line; the status says whether anything failed.
summary() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}

# ctest_counts LOG: reads CTest's closing "...tests passed, N tests failed
# out of M" from LOG into CTEST_TOTAL and CTEST_FAILED; fails when LOG has
# no such line (CTest did not get to run the tests).
ctest_counts() {
  local line
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$1" | tail -n 1)
  [ -n "$line" ] || return 1
  CTEST_TOTAL=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
  CTEST_FAILED=$(sed -E 's/.*, ([0-9]+) tests failed.*/\1/' <<<"$line")
}
