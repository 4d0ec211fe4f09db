#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: the lab and install tests on the regular
# build, the unit tests under AddressSanitizer and UndefinedBehaviorSanitizer, and a short run of
# the fuzzers (scripts/fuzz.sh runs them longer). Quiet on success: one line per run; a failing run
# prints its whole log.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

# Runs one phase of the test command and prints how long it took and the processor time it used
# (its child processes included), so the slow and the costly parts show.
phase() {
  local name=$1
  shift
  local TIMEFORMAT="phase $name: %0R s (processor: %0U s user, %0S s system)"
  time "$@"
}

# Runs ctest in a build folder with the given arguments, printing only the summary on success.
run_tests() {
  local dir=$1
  shift
  local log="$dir/ctest.log"
  if ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@" >"$log" 2>&1; then
    echo "$dir: $(grep -E 'tests passed' "$log")"
    refuse_skipped_tests "$log" "$dir"
  else
    cat "$log"
    return 1
  fi
}

# ctest counts a skipped test among the passed ones, and a lab or browser test skips when the machine
# lacks root, namespaces or chromium: a run that skipped any is no proof. In CI it fails; elsewhere it
# says loudly how many skipped and why.
refuse_skipped_tests() {
  local log=$1 dir=$2 skipped first
  skipped=$(grep -E '^[[:space:]]*[0-9]+ - .*\(Skipped\)' "$log" || true)
  [ -z "$skipped" ] && return 0
  echo "!!! $(wc -l <<<"$skipped") tests were skipped, so they proved nothing:"
  echo "$skipped"
  first=$(head -n 1 <<<"$skipped" | sed -E 's/^[[:space:]]*[0-9]+ - (.*) \(Skipped\)$/\1/')
  echo "why, as the first one says:"
  ctest --test-dir "$dir" -R "^${first}\$" -V 2>&1 | grep -iE 'skipp' | head -n 3
  [ "${CI:-}" != "true" ]
}

# The include rule of the layout: no file includes one from a floor above its own.
phase layers scripts/check-layers.sh

phase dependencies scripts/install-deps.sh

# The front end: type check, unit tests, and every translated literal a key of the table.
run_web_checks() {
  local log=web/test.log
  if (cd web && npm test && npm run check:keys) >"$log" 2>&1; then
    echo "web: $(sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -E '^ +Tests ' | sed 's/^ *//')"
  else
    cat "$log"
    return 1
  fi
}
phase web run_web_checks

# The regular build makes the program and the tests that run it (the lab and install tests); the
# unit tests are made once, in the sanitizer build, and run there. The regular build needs no debug
# information and little optimisation: at -O1 without -g it compiles in about half the time. The
# sanitizer build makes only the unit tests, without optimisation (optimising the instrumented code
# made a test file compile about four times slower), and packs the pages the first build made rather
# than building them again.
# Both are unity builds, sixteen sources to a compiler run: most of a run's time goes to the same
# library templates, which a batch then makes once: the build takes about 40% less processor time.
unity=(-DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=16)
phase build scripts/build.sh build -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O1 -DNDEBUG" \
  -DOMBRELIN_UNIT_TESTS=OFF "${unity[@]}"
phase tests run_tests build

phase sanitizer-build scripts/build.sh build-asan -DOMBRELIN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Release \
  "-DCMAKE_CXX_FLAGS_RELEASE=-O0 -g1" -DOMBRELIN_PREBUILT_PAGES=ON "${unity[@]}" -- unit_tests
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1
phase sanitizer-tests run_tests build-asan -L unit

phase fuzz scripts/fuzz.sh 25
