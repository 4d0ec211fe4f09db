#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs the request reader's fuzzer
# for the given number of seconds (default 600). The working corpus grows in build-fuzz/corpus/,
# seeded from tests/fuzz/corpus/; an input that fails is written to build-fuzz/ and printed.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
dir=build-fuzz

if [ ! -f "$dir/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DOMBRELIN_FUZZ=ON -DOMBRELIN_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$dir" --target request_reader_fuzzer -- --quiet

corpus="$dir/corpus/request_reader"
log="$dir/request_reader_fuzzer.log"
mkdir -p "$corpus"
if ! "$dir/tests/fuzz/request_reader_fuzzer" -max_total_time="$seconds" -timeout=10 \
  -rss_limit_mb=2048 -artifact_prefix="$dir/" "$corpus" tests/fuzz/corpus >"$log" 2>&1; then
  cat "$log"
  echo "The request reader's fuzzer found a failing input; it is saved in $dir/." >&2
  exit 1
fi
echo "request reader fuzzed for ${seconds} s: $(ls "$corpus" | wc -l) inputs in the corpus"
