#!/usr/bin/env bash
# The main job: installs what is missing, builds, and runs `streamhost demo`
# (options after the script name go to it, e.g. --channels 2 --seconds 20).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DSTREAMHELPER_BUILD_TESTS=OFF -DSTREAMHELPER_BUILD_BENCH=OFF
cmake --build build/release -j "$(nproc)"
exec build/release/Tools/streamhost demo "$@"
