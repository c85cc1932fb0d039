#!/usr/bin/env bash
# libFuzzer targets of native/fuzz/, built with clang in build-fuzz/
# (-fsanitize=fuzzer,address,undefined). Each target runs for FQ_FUZZ_SECONDS
# (30 by default) from a copy of its committed seed corpus; any crash, sanitizer
# report or broken invariant fails the run and is kept in build-fuzz/crashes/.
cd "$(dirname "$0")/../.."
seconds=${FQ_FUZZ_SECONDS:-30}
if ! { CC=clang CXX=clang++ cmake -S . -B build-fuzz -DFQ_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
         >/tmp/fq-fuzz-build.$$ 2>&1 &&
       cmake --build build-fuzz --target fq_fuzz_all -j"$(nproc)" >>/tmp/fq-fuzz-build.$$ 2>&1; }; then
  tail -n 40 /tmp/fq-fuzz-build.$$; rm -f /tmp/fq-fuzz-build.$$
  echo "0 passed, 1 failed"; exit 1
fi
rm -f /tmp/fq-fuzz-build.$$
mkdir -p build-fuzz/crashes

passed=0; failed=0
for corpus in native/fuzz/corpus/*/; do
  name=$(basename "$corpus")
  bin=build-fuzz/$name
  if [ ! -x "$bin" ]; then echo "$name: programma mancante"; failed=$((failed + 1)); continue; fi
  work=$(mktemp -d)
  mkdir -p "$work/corpus" "$work/tmp" "$work/art"
  cp "$corpus"* "$work/corpus/"
  seeds=$(ls "$work/corpus" | wc -l)
  TMPDIR="$work/tmp" timeout -k 10 $((seconds + 120)) "$bin" -max_total_time="$seconds" -timeout=20 \
    -rss_limit_mb=1024 -print_final_stats=1 -artifact_prefix="$work/art/" "$work/corpus" \
    >"$work/log" 2>&1
  rc=$?
  execs=$(grep -E '^stat::number_of_executed_units:' "$work/log" | awk '{print $2}')
  cov=$(grep -E '#[0-9]+.*(DONE|INITED).*cov:' "$work/log" | tail -n 1 | sed -E 's/.*cov: ([0-9]+).*/\1/')
  grown=$(ls "$work/corpus" | wc -l)
  if [ "$rc" -eq 0 ] && [ -n "$execs" ]; then
    echo "$name: ${execs} esecuzioni in ${seconds} s, copertura ${cov:-?}, corpus ${seeds} -> ${grown}"
    passed=$((passed + 1))
  else
    echo "$name: FALLITO (rc $rc, ${execs:-?} esecuzioni)"
    grep -E 'INVARIANT|detail|ERROR|SUMMARY|#[0-9]+ +in ' "$work/log" | head -n 30
    for a in "$work/art/"*; do
      [ -e "$a" ] || continue
      cp "$a" "build-fuzz/crashes/$name-$(basename "$a")"
      echo "  riproduci: $bin build-fuzz/crashes/$name-$(basename "$a")"
    done
    failed=$((failed + 1))
  fi
  rm -rf "$work"
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
