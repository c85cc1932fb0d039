#!/usr/bin/env bash
# The benchmark programs (native/bench/, target fq_bench_all) build, in the
# default and the plain-POSIX trees the other suites build, as scripts/bench
# measures both kinds. Nothing is run: the benchmarks are measurements, not
# checks, but one that no longer compiles must fail here, not the next time
# someone measures.
cd "$(dirname "$0")/../.."
. scripts/suites/lib/checks.sh
log=$(mktemp)
trap 'rm -f "$log"' EXIT

for kind in default plain; do
  flag=(); dir=build
  [ "$kind" = plain ] && { flag=(--plain); dir=build-plain; }
  if scripts/build "${flag[@]}" fq_bench_all >"$log" 2>&1; then
    ok "the benchmarks build in $dir"
  else
    ko "the benchmarks build in $dir" "$(grep -E 'error|Error' "$log" | head -n 20)"
  fi
done
summary
