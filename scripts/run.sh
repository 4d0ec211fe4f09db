#!/usr/bin/env bash
# Installs what is needed, builds, and runs the program with any arguments given. On a machine
# without a display the program runs headless: this prints where its pages are served (the
# address without its token) and the file that holds the full address.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build
program=build/src/app/ombrelin

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$program" "$@"
fi

data_home=${XDG_DATA_HOME:-}
[[ "$data_home" == /* ]] || data_home="$HOME/.local/share"
url_file="$data_home/org.ombrelin.app/page-server.url"
started=$(mktemp)
trap 'rm -f "$started"' EXIT

"$program" --headless "$@" &
pid=$!
trap 'kill -TERM "$pid" 2>/dev/null || true' INT TERM

# The program writes the file once its page server listens; a launch that hands its arguments to
# a running instance ends at once and leaves that instance's file in place.
for _ in $(seq 200); do
  [ -s "$url_file" ] && [ "$url_file" -nt "$started" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if [ -s "$url_file" ]; then
  echo "Pages: $(sed 's/?.*//' "$url_file")"
  echo "The full address, with this run's token, is in $url_file"
fi
status=0
wait "$pid" || status=$?
exit "$status"
