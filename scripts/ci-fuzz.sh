#!/usr/bin/env bash
# CI: builds the fuzz targets (clang, ASan + UBSan), runs every regression
# input, then each target for a short fixed time from its seeds (FUZZ_SECONDS,
# default 30). Longer runs by hand: scripts/fuzz.sh SECONDS.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/fuzz.sh "${FUZZ_SECONDS:-30}"
