#!/usr/bin/env bash
# Builds the project and runs every test suite.
#   bash scripts/test.sh                          plain build (build/test)
#   STREAMHELPER_SANITIZE=address bash scripts/test.sh   ASan + UBSan (build/asan)
#   STREAMHELPER_SANITIZE=thread  bash scripts/test.sh   TSan (build/tsan)
# A failing test or a sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

sanitize="${STREAMHELPER_SANITIZE:-}"
case "$sanitize" in
  "") dir=build/test ;;
  address) dir=build/asan ;;
  thread) dir=build/tsan ;;
  *) echo "STREAMHELPER_SANITIZE must be empty, address or thread" >&2; exit 2 ;;
esac
jobs="$(nproc)"

cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSTREAMHELPER_SANITIZE="$sanitize" -DSTREAMHELPER_BUILD_BENCH="$([ -z "$sanitize" ] && echo ON || echo OFF)"
cmake --build "$dir" -j "$jobs"

# Sanitizer reports end the process with an error, so ctest sees them.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export LSAN_OPTIONS="suppressions=$PWD/Tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1${TSAN_SUPPRESSIONS:+:suppressions=$TSAN_SUPPRESSIONS}"
ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600

# The plain build also as a downstream project consumes it: the install, the
# examples against the installed package, the headers alone, the Debian package.
if [ -z "$sanitize" ]; then
  bash scripts/ci-package.sh "$dir"
fi
