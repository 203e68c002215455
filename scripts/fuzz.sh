#!/usr/bin/env bash
# Builds the libFuzzer targets of Fuzz/ (clang 14, ASan + UBSan) in
# build/fuzz and runs each of them, first over its regression inputs, then
# for SECONDS seconds from its seed corpus (default 600).
#   bash scripts/fuzz.sh [SECONDS]
# FUZZ_JOBS (default 1) runs that many fuzzing processes per target; the
# targets run one after another unless FUZZ_PARALLEL=1. New inputs go to
# build/fuzz/corpus/TARGET (the seeds in the tree are left as they are);
# a finding is written to build/fuzz/findings/ and fails the run. FUZZ_DIR
# names another tree than build/fuzz.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-600}"
jobs="${FUZZ_JOBS:-1}"
dir="${FUZZ_DIR:-build/fuzz}"

if [ -z "${FUZZ_SKIP_DEPS:-}" ]; then bash scripts/install-deps.sh; fi
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DSTREAMHELPER_FUZZ=ON \
  -DSTREAMHELPER_BUILD_TESTS=OFF -DSTREAMHELPER_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j "${FUZZ_BUILD_JOBS:-$(nproc)}" --target ConfigFuzz UrlFuzz MediaFileFuzz RtspPeerFuzz

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export LSAN_OPTIONS="suppressions=$PWD/Fuzz/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

# target and the seed folder it reads, with its input size limit
targets=("ConfigFuzz config 8192" "UrlFuzz url 2048" "MediaFileFuzz media 16384" "RtspPeerFuzz rtsp 16384")

mkdir -p "$dir/findings"
status=0
run_one() {
  local target="$1" seeds="$2" max_len="$3"
  local corpus="$dir/corpus/$target"
  mkdir -p "$corpus"
  # The regression inputs: each must pass as it stands.
  if ls Fuzz/regressions/"$seeds"/* >/dev/null 2>&1; then
    "$dir/Fuzz/$target" -runs=0 Fuzz/regressions/"$seeds"/* >"$dir/$target-regressions.log" 2>&1 || {
      echo "$target: a regression input fails (see $dir/$target-regressions.log)"; return 1; }
  fi
  [ "$seconds" -gt 0 ] || return 0
  local parallel=()
  [ "$jobs" -gt 1 ] && parallel=(-jobs="$jobs" -workers="$jobs")
  local root="$PWD"
  (cd "$dir/findings" && "$root/$dir/Fuzz/$target" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$target-" "${parallel[@]}" \
    "$root/$dir/corpus/$target" "$root/Fuzz/corpus/$seeds") >"$dir/$target.log" 2>&1 || {
      echo "$target: FOUND something (see $dir/$target.log and $dir/findings)"; return 1; }
  echo "$target: $(grep -h 'stat::number_of_executed_units' "$dir/$target.log" "$dir"/findings/fuzz-*.log 2>/dev/null \
    | awk '{s+=$2} END {print s+0}') executions in ${seconds} s, nothing found"
}

if [ "${FUZZ_PARALLEL:-0}" = 1 ]; then
  pids=()
  for t in "${targets[@]}"; do run_one $t & pids+=($!); done
  for p in "${pids[@]}"; do wait "$p" || status=1; done
else
  for t in "${targets[@]}"; do run_one $t || status=1; done
fi
exit $status
