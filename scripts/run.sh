#!/usr/bin/env bash
# Installs what is needed, builds, and runs the program with any arguments given.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build
exec build/src/app/ombrelin "$@"
