#!/usr/bin/env bash
# The plain-POSIX build in build-plain/ (FQ_PLAIN_POSIX=ON: the OS layer
# serves every call by its portable fallback, as on a system without Linux's
# fast paths), with the pinned Brotli decoder the Mac .app links
# (FQ_BROTLI_DECODER=vendored): the whole GoogleTest program through CTest,
# the asset store's tests included, then the fault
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
# The asset store's tests decode with the pinned copy linked in, not with
# the system's library (the encoder, for the tests' own tables, is still it).
pinned_brotli() {
  ! readelf -d "$build/fq_tests" | grep -q 'libbrotlidec' || { readelf -d "$build/fq_tests" | grep libbrotlidec; return 1; }
  nm --defined-only "$build/fq_tests" | grep -q ' T BrotliDecoderDecompress$' ||
    { echo "BrotliDecoderDecompress is not linked in"; return 1; }
}
check "fq_tests of $build decodes with the pinned Brotli decoder, not libbrotlidec" pinned_brotli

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
