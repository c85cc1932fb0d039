#!/usr/bin/env bash
# The plain-POSIX build in build-plain/ (FQ_PLAIN_POSIX=ON: the OS layer
# serves every call by its portable fallback, as on a system without Linux's
# fast paths): the whole GoogleTest program through CTest, then the fault
# suite (kill rounds, full disk, the kit clients that never end or leave a
# process holding their output) against that build's fenduro-call.
cd "$(dirname "$0")/../.."
. scripts/suites/lib/checks.sh
build=build-plain
log=$(mktemp)
trap 'rm -f "$log"' EXIT

if ! scripts/build --plain fq_tests fenduro-call >"$log" 2>&1; then
  tail -n 40 "$log"
  echo "0 passed, 1 failed"; exit 1
fi
check "the OS layer of $build is the plain one" grep -q "OS layer: plain" "$build/configure.log"
# None of Linux's own calls is linked in (pidfd_open goes through syscall()).
linux_calls() {
  local found
  found=$(nm -u --format=just-symbols "$build/fenduro-call" |
    grep -E '^(pipe2|copy_file_range|renameat2|syscall|madvise|posix_spawn_file_actions_addchdir_np)(@|$)')
  [ -z "$found" ] || { echo "$found"; return 1; }
}
check "fenduro-call of $build calls nothing Linux-only" linux_calls

echo "== GoogleTest ($build)"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" >"$log" 2>&1
grep -E '\*\*\*(Failed|Timeout|Exception)|Not Run|tests passed' "$log"
if ctest_counts "$log"; then
  passed=$((passed + CTEST_TOTAL - CTEST_FAILED)); failed=$((failed + CTEST_FAILED))
  [ "$CTEST_FAILED" -eq 0 ] || sed -n '/The following tests FAILED/,$p' "$log"
else
  tail -n 40 "$log"; ko "CTest runs the tests of $build"
fi

echo "== Faults ($build)"
FQ_BUILD_DIR=$build bash scripts/suites/85-faults.sh >"$log" 2>&1
cat "$log"
counts=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$log" | tail -n 1)
if [ -n "$counts" ]; then
  p=${counts%% passed*}; f=${counts#*passed, }; f=${f%% failed*}
  passed=$((passed + p)); failed=$((failed + f))
else
  ko "the fault suite runs against $build"
fi
summary
