#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: the whole suite on the regular build, the
# unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer, and a short fuzzing run
# of the request reader (scripts/fuzz.sh runs it longer).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

scripts/install-deps.sh

scripts/build.sh build
ctest --test-dir build --output-on-failure -j "$jobs"

scripts/build.sh build-asan -DOMBRELIN_SANITIZE=ON
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" -L unit

scripts/fuzz.sh 25
