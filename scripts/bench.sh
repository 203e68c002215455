#!/usr/bin/env bash
# Builds Release (build/bench) and runs every benchmark program of Bench/.
# Each program measures our hot path and its peer side by side in the same
# run (interleaved repetitions) and prints RATIO and FIGURE lines; this
# script gathers them into one table, with the machine it ran on.
#   bash scripts/bench.sh            prints the table (full output in build/bench/bench-output.txt)
#   bash scripts/bench.sh --write    also writes it into docs/Performance.md
# Other work on the machine moves absolute figures; the ratios hold better.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh >/dev/null

write=0
[ "${1:-}" = "--write" ] && write=1
dir=build/bench
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSTREAMHELPER_BUILD_TESTS=OFF \
  -DSTREAMHELPER_BUILD_BENCH=ON >/dev/null
cmake --build "$dir" -j "${BENCH_JOBS:-$(nproc)}" >/dev/null

out="$PWD/$dir/bench-output.txt"
: >"$out"
export MIROX_LOG_LEVEL=warn
(
  cd "$dir"
  for bench in Bench/*Bench; do
    [ -x "$bench" ] || continue
    echo "== $(basename "$bench")" | tee -a "$out" >&2
    extra=()
    # Long figures without a peer: one repetition is enough.
    case "$(basename "$bench")" in LocalEncoderBench) extra=(--benchmark_repetitions=1) ;; esac
    "$bench" "${extra[@]}" >>"$out" 2>&1 || echo "RATIO $(basename "$bench") failed (exit $?)" >>"$out"
  done
)

machine="$(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'), $(nproc) cores, $(awk '/MemTotal/ {printf "%.0f GiB", $2/1048576}' /proc/meminfo), $(uname -sr), load $(cut -d' ' -f1-3 /proc/loadavg)"
table="$(
  echo "Measured $(date -u '+%Y-%m-%d %H:%M UTC') on: $machine"
  echo
  echo "| hot path (peer) | ours min/median | peer min/median | ratio min/median | goal |"
  echo "|---|---|---|---|---|"
  grep '^RATIO ' "$out" | sed 's/^RATIO //' | awk -F' [|] ' '{
    if (NF < 5) { printf "| %s | | | | |\n", $1; next }
    sub(/^ours /, "", $2); sub(/^peer /, "", $3); sub(/^ratio /, "", $4); sub(/^goal /, "", $5);
    printf "| %s | %s | %s | %s | %s |\n", $1, $2, $3, $4, $5 }'
  echo
  echo "| figure | min/median |"
  echo "|---|---|"
  grep '^FIGURE ' "$out" | sed 's/^FIGURE //' | awk -F' [|] ' '{ printf "| %s | %s |\n", $1, $2 }'
)"
echo "$table"

if [ "$write" = 1 ]; then
  doc=docs/Performance.md
  begin='<!-- bench.sh table -->'
  end='<!-- end of bench.sh table -->'
  if [ -f "$doc" ] && grep -q "$begin" "$doc"; then
    TABLE="$table" awk -v begin="$begin" -v end="$end" '
      $0 == begin { print; print ENVIRON["TABLE"]; skip = 1; next }
      $0 == end { skip = 0 }
      !skip { print }' "$doc" >"$doc.new" && mv "$doc.new" "$doc"
  else
    printf '# Performance\n\n%s\n%s\n%s\n' "$begin" "$table" "$end" >"$doc"
  fi
  echo "written to $doc"
fi
