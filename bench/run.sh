#!/usr/bin/env bash
# Runs the benchmarks: every bench/<name>/run.sh, or only the names given. Each prints its own
# figures beside its reference's from the same run. Benchmarks never fail a build.
set -euo pipefail
cd "$(dirname "$0")"
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for script in */run.sh; do
    [ -e "$script" ] && names+=("${script%/run.sh}")
  done
fi
if [ ${#names[@]} -eq 0 ]; then
  echo "no benchmarks yet"
  exit 0
fi
for name in "${names[@]}"; do
  echo "== $name"
  bash "$name/run.sh" || echo "$name: failed"
done
