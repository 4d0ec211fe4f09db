#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs each for the given number of
# seconds (default 600), side by side. Each target reads what another host or a visitor's browser
# can send us. A target's working corpus grows in build-fuzz/corpus/NAME/, seeded from
# tests/fuzz/corpus/NAME/; an input that fails is written to build-fuzz/ and printed.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
dir=build-fuzz
targets=(request_reader peer_reply probe_reply discovery_datagram share_page share_routes)

if [ ! -f "$dir/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DOMBRELIN_FUZZ=ON -DOMBRELIN_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$dir" --target "${targets[@]/%/_fuzzer}" -- --quiet

fuzz() {
  local name=$1 corpus="$dir/corpus/$1" log="$dir/$1_fuzzer.log"
  mkdir -p "$corpus"
  if "$dir/tests/fuzz/${name}_fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$dir/${name}-" "$corpus" "tests/fuzz/corpus/$name" >"$log" 2>&1; then
    echo "$name fuzzed for ${seconds} s: $(ls "$corpus" | wc -l) inputs in the corpus"
  else
    cat "$log"
    echo "The $name fuzzer found a failing input; it is saved in $dir/." >&2
    return 1
  fi
}

pids=()
for name in "${targets[@]}"; do
  fuzz "$name" &
  pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
exit "$failed"
