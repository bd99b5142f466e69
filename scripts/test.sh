#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test: unit tests, end-to-end tests (those
# that need root or a tool skip with a message when it is missing) and bounded fuzzing.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
build=${TRAWL_TEST_BUILD_DIR:-build-test}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DTRAWL_SANITIZE=ON -DTRAWL_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
if [ -x scripts/fuzz.sh ]; then scripts/fuzz.sh || status=1; fi
ctest --test-dir "$build" --output-on-failure -j2 --timeout 900 || status=1
exit $status
