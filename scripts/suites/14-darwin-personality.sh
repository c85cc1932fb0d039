#!/usr/bin/env bash
# The whole GoogleTest program against the Darwin OS file, on this machine:
# build/fq_tests_darwin links sys_darwin.cpp, its Darwin calls answered by
# stand-ins that behave as the macOS kernel does (native/tests/darwin/
# kernel.cpp: a clone and an exclusive rename refuse a taken name, a clone
# follows a final link unless told not to, an exited child cannot be
# watched, no /proc, no name that is not UTF-8). A case that silently
# assumes Linux fails here before it fails on a Mac.
cd "$(dirname "$0")/../.."
. scripts/suites/lib/checks.sh
build=build
exe=$build/fq_tests_darwin
log=$(mktemp -d)
trap 'rm -rf "$log"' EXIT

if ! cmake --build "$build" -j2 --target fq_tests_darwin >"$log/build" 2>&1; then
  tail -n 40 "$log/build"
  echo "0 passed, 1 failed"; exit 1
fi

# What is linked: the Darwin file and its stand-ins, never the Linux file
# (copy_file_range and renameat2 are its calls alone).
darwin_file_only() {
  local defined undefined
  defined=$(nm --format=just-symbols --defined-only "$exe")
  undefined=$(nm -u --format=just-symbols "$exe")
  grep -qx fclonefileat <<<"$defined" || { echo "fclonefileat non è definita: manca il file Darwin"; return 1; }
  if grep -E '^(copy_file_range|renameat2)(@|$)' <<<"$undefined"; then echo "il file Linux è collegato"; return 1; fi
}
check "$exe collega il file Darwin, non quello Linux" darwin_file_only

# Two shards side by side (the machine's two cores). The quoting proof runs
# fewer folders than in 10-native: here what matters is the file system's
# rule on names, not the number of hostile names.
echo "== GoogleTest ($exe)"
for shard in 0 1; do
  FQ_QUOTING_PATHS=5000 GTEST_TOTAL_SHARDS=2 GTEST_SHARD_INDEX=$shard "$exe" --gtest_brief=1 \
    >"$log/shard-$shard" 2>&1 &
done
wait
for shard in 0 1; do
  out=$log/shard-$shard
  p=$(sed -nE 's/^\[  PASSED  \] ([0-9]+) tests?\.$/\1/p' "$out" | tail -n 1)
  f=$(sed -nE 's/^\[  FAILED  \] ([0-9]+) tests?, listed below:$/\1/p' "$out" | tail -n 1)
  if [ -z "$p" ] && [ -z "$f" ]; then
    tail -n 40 "$out"; ko "la parte $shard del programma arriva in fondo"; continue
  fi
  passed=$((passed + ${p:-0})); failed=$((failed + ${f:-0}))
  [ "${f:-0}" -eq 0 ] || grep -E '^\[  FAILED  \]|Failure|Expected|Which is|Value of|Actual' "$out" | head -n 80
done
summary
