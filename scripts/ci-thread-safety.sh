#!/usr/bin/env bash
# CI: clang's thread-safety analysis over the library, the stream sources and
# streamhost (-Wthread-safety -Werror). Compiles and links only, without
# optimisation or debug information, and runs nothing. Build dir:
# build/thread-safety.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

dir=build/thread-safety
CC=clang-14 CXX=clang++-14 cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_C_FLAGS="-O0" -DCMAKE_CXX_FLAGS="-O0 -Wthread-safety -Werror" \
  -DSTREAMHELPER_BUILD_TESTS=OFF -DSTREAMHELPER_BUILD_BENCH=OFF
cmake --build "$dir" -j "${JOBS:-$(nproc)}" --target StreamHelper MiroxMediaSources streamhost
