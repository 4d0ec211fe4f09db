#!/usr/bin/env bash
# Fails when a file under src/ includes one from a higher floor of the house. From the ground up:
#   0  state/, os/ (and the generated config/, the embedded pages in web_assets/)
#   1  identity_auth/, db/, transport/, the shell interface (shell/*.h at its root)
#   2  discovery/, file_transfer/
#   3  http_server/ with its capability folders, tray/
#   4  ipc/
#   5  shell/gtk/, shell/headless/, app/
# A file may include its own floor and the floors below. A folder missing from the list fails too,
# so that a new room is given its floor.
set -euo pipefail
cd "$(dirname "$0")/../src"

# Known arrows up, each with its reason, until they are taken down.
allowed_up=(
  # AppState holds the database connection.
  "state/app_state.h db/connection.h"
)

grep -rHn --include='*.h' --include='*.cpp' --include='*.in' --include='*.S' '^#include "' . |
  awk -v allowed="$(printf '%s\n' "${allowed_up[@]}")" '
    function floor_of(path) {
      if (path ~ /^(state|os|config|web_assets)\//) return 0
      if (path ~ /^shell\/(gtk|headless)\//) return 5
      if (path ~ /^(identity_auth|db|transport|shell)\//) return 1
      if (path ~ /^(discovery|file_transfer)\//) return 2
      if (path ~ /^(http_server|tray)\//) return 3
      if (path ~ /^ipc\//) return 4
      if (path ~ /^app\//) return 5
      return -1
    }
    BEGIN { n = split(allowed, lines, "\n"); for (i = 1; i <= n; i++) ok[lines[i]] = 1 }
    {
      file = $0; sub(/^\.\//, "", file); sub(/:.*/, "", file)
      line = $0; sub(/^[^:]*:/, "", line); sub(/:.*/, "", line)
      included = $0; sub(/^[^"]*"/, "", included); sub(/".*/, "", included)
      from = floor_of(file)
      if (from < 0) { printf "src/%s: its folder has no floor in scripts/check-layers.sh\n", file; bad = 1; next }
      to = floor_of(included)
      if (to > from && !((file " " included) in ok)) {
        printf "src/%s:%s: floor %d includes %s of floor %d\n", file, line, from, included, to
        bad = 1
      }
    }
    END { exit bad }'
