#!/usr/bin/env bash
# Builds every libFuzzer target with clang (AddressSanitizer and UBSan) and runs each of them:
#   scripts/fuzz.sh [SECONDS] [OUTDIR] [TARGET...]
# SECONDS per target (default 60), OUTDIR the build folder (default build-fuzz), TARGETs a
# choice among the targets listed in OUTDIR/fuzz/targets.txt (default all of them). Targets run
# one after the other, or side by side with FUZZ_PARALLEL=1; FUZZ_BUILD_JOBS sets the build's
# parallelism (default 4). Each target's corpus grows in OUTDIR/corpus/TARGET (seeded from its
# seeds folder), its output goes to OUTDIR/logs/TARGET.log and inputs that fail land in
# OUTDIR/crashes. A line per target gives its executions and coverage; the exit status is
# non-zero when any target found a failure.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-60}
out=${2:-$here/build-fuzz}
shift $(($# < 2 ? $# : 2))
cmake -S "$here" -B "$out" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DKIVO_SANITIZE=ON -DKIVO_BENCHMARKS=OFF -DKIVO_FUZZ=ON >/dev/null
cmake --build "$out" -j "${FUZZ_BUILD_JOBS:-4}" --target fuzzers
mkdir -p "$out/corpus" "$out/logs" "$out/crashes"

# run NAME PROGRAM DICT OPTIONS SEEDS: one target for SECONDS; its summary line on success.
run() {
  local name=$1 prog=$2 dict=$3 opts=$4 seeds=$5
  local corpus=$out/corpus/$name log=$out/logs/$name.log
  mkdir -p "$corpus"
  if [ -n "$seeds" ] && [ -z "$(ls -A "$corpus")" ]; then cp -R "$seeds"/. "$corpus"/; fi
  local args=(-max_total_time="$secs" -print_final_stats=1 -artifact_prefix="$out/crashes/$name-")
  [ -n "$dict" ] && args+=(-dict="$dict")
  if [ -n "$opts" ]; then
    while read -r flag; do
      case $flag in '' | '#'*) ;; *) args+=("$flag") ;; esac
    done <"$opts"
  fi
  # The programs' scratch files go to a folder of the target's own.
  mkdir -p "$out/work/$name"
  local rc=0
  (cd "$out/work/$name" && ASAN_OPTIONS=detect_leaks=0 "$prog" "${args[@]}" "$corpus") \
    </dev/null >"$log" 2>&1 || rc=$?
  local done_line runs
  done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1 || true)
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  if [ "$rc" -ne 0 ]; then
    echo "$name: FAILED (exit $rc), see $log"
    return 1
  fi
  echo "$name: ${runs:-?} runs in $secs s; $(echo "$done_line" | grep -oE 'cov: [0-9]+ ft: [0-9]+')"
}

chosen() {
  [ $# -le 1 ] && return 0
  local name=$1 t
  shift
  for t in "$@"; do [ "$t" = "$name" ] && return 0; done
  return 1
}

status=0
pids=()
while IFS='|' read -r name prog dict opts seeds; do
  chosen "$name" "$@" || continue
  if [ "${FUZZ_PARALLEL:-0}" = 1 ]; then
    run "$name" "$prog" "$dict" "$opts" "$seeds" &
    pids+=($!)
  else
    run "$name" "$prog" "$dict" "$opts" "$seeds" || status=1
  fi
done <"$out/fuzz/targets.txt"
for p in "${pids[@]}"; do wait "$p" || status=1; done
exit $status
