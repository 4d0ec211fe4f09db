#!/usr/bin/env bash
# Files sent from A to B across a two-host lab beside the same file downloaded over the same link
# by curl from nginx into the same file system, in the same run. Two cases (CASES, both by
# default), each round by round with the median and the ratios to nginx:
#   single: one plain 512 MiB file (SINGLE_MIB) after idle: before each send and each download
#           the copy that arrived is removed, the disks are synced and nothing runs for 3 s
#           (IDLE_SECONDS); the first round's send is the first one of the program after start.
#   warm:   a 1 GiB file (SIZE_MIB) back to back in plain and end-to-end encrypted.
# BINARY names another build of the program to measure. TRACE=1 has both programs record their timelines (OMBRELIN_TRACE) and prints those of the first
# and the last single send (bench/transfer/timeline.sh; CHUNKS=1 adds a line per chunk).
# Needs root (network namespaces). Installs nginx from Debian without letting it start.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
rounds=${ROUNDS:-3}
size_mib=${SIZE_MIB:-1024}
single_mib=${SINGLE_MIB:-512}
idle_seconds=${IDLE_SECONDS:-3}
cases=${CASES:-single warm}

[ "$(id -u)" -eq 0 ] || { echo "transfer: needs root for network namespaces"; exit 0; }
binary=${BINARY:-$root/build/src/app/ombrelin}  # another build's program to compare with
[ -x "$binary" ] || scripts/build.sh build

source bench/lab.sh
install_nginx_and_curl

prefix="otbench-$$-"
sw=${prefix}sw
sender=${prefix}h0
receiver=${prefix}h1
sender_ip=10.231.8.2
receiver_ip=10.231.8.3
work=$(mktemp -d /var/tmp/transfer-bench.XXXXXX)  # one file system for every copy
pids=()

cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ ! -f "$work/nginx.pid" ] || kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
  sleep 0.3
  remove_namespaces "$receiver" "$sender" "$sw"
  rm -rf "$work"
}
trap cleanup EXIT

make_two_host_lab "$sw" "$sender" "$sender_ip" "$receiver" "$receiver_ip"

mkdir -p "$work/a" "$work/b" "$work/files" "$work/nginx" "$work/received" "$work/curl"
has_case() { [[ " $cases " == *" $1 "* ]]; }
# Every sender reads its file from the page cache.
if has_case warm; then
  head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$work/files/big.bin"
  cat "$work/files/big.bin" >/dev/null
fi
if has_case single; then
  head -c $((single_mib * 1024 * 1024)) /dev/urandom >"$work/files/one.bin"
  cat "$work/files/one.bin" >/dev/null
fi

start_instance() {  # name, namespace
  local trace=()
  [ -z "${TRACE:-}" ] || trace=(OMBRELIN_TRACE="$work/$1.trace")
  env HOME="$work/$1" XDG_DATA_HOME="$work/$1/.local/share" "${trace[@]}" \
    ip netns exec "$2" "$binary" --headless >"$work/$1.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [ -S "$work/$1/.local/share/org.ombrelin.app/bridge.sock" ] && break; sleep 0.1; done
}
bridge() { echo "$work/$1/.local/share/org.ombrelin.app/bridge.sock"; }
invoke() {  # name, channel, args JSON
  curl -s --max-time 600 --unix-socket "$(bridge "$1")" -H 'X-Window-Label: main' \
    http://x/invoke -d "{\"channel\":\"$2\",\"args\":$3}"
}

start_instance a "$sender"
start_instance b "$receiver"
for _ in $(seq 100); do
  ip netns exec "$sender" curl -s -o /dev/null "http://$receiver_ip:38888/api/v1/heartbeat" && break
  sleep 0.1
done
invoke b set-storage-path "[\"$work/received\"]" >/dev/null
invoke b set-allow-insecure-data "[true]" >/dev/null

# Pairing as the users would do it: A asks, B's user accepts the prompt.
curl -sN --unix-socket "$(bridge b)" http://x/events >"$work/b-events" &
pids+=($!)
sleep 0.3
invoke a send-pair-request "[\"$receiver_ip\",38888]" >"$work/paired" &
asking=$!
request_id=""
for _ in $(seq 200); do
  request_id=$(grep -o '"requestId":"[^"]*"' "$work/b-events" | head -1 | cut -d'"' -f4 || true)
  [ -n "$request_id" ] && break
  sleep 0.1
done
[ -n "$request_id" ] || { echo "transfer: no pairing prompt on B"; exit 1; }
curl -s --unix-socket "$(bridge b)" -H 'X-Window-Label: main' http://x/send \
  -d "{\"channel\":\"pair-response-$request_id\",\"args\":[{\"accepted\":true}]}" >/dev/null
wait "$asking"
grep -q '"accepted":true' "$work/paired" || { echo "transfer: pairing failed: $(cat "$work/paired")"; exit 1; }
for name in a b; do invoke "$name" notify-device-list-changed "[]" >/dev/null; done
a_id=$(invoke a get-current-device "[]" | grep -o '"id":"[^"]*"' | head -1 | cut -d'"' -f4)

start_nginx_file_server "$sender" "$sender_ip" "$work/files" "$work"

seconds_since() { awk -v s="$1" -v e="$(date +%s.%N)" 'BEGIN { print e - s }'; }
# Removes what arrived of NAME on both sides' receiving ends and syncs the disks.
clear_copies() {  # name
  rm -rf "${work:?}/received/$a_id" "$work/curl/$1"
  sync
}
# One send of the file; its throughput in bytes per second, after checking what arrived.
send_once() {  # e2e on or off, file name under files/
  invoke a set-e2e-enabled "[$1]" >/dev/null
  clear_copies "$2"
  [ "${3:-0}" -eq 0 ] || sleep "$3"
  local file=$work/files/$2 id="bench-$1-$RANDOM$RANDOM" start reply took bytes
  bytes=$(stat -c %s "$file")
  start=$(date +%s.%N)
  reply=$(invoke a send-file "[\"$receiver_ip\",38888,\"$file\",\"$id\"]")
  took=$(seconds_since "$start")
  grep -q '"success":true' <<<"$reply" || { echo "transfer: send failed: $reply" >&2; echo 0; return; }
  cmp -s "$file" "$work/received/$a_id/$2" || { echo "transfer: file differs" >&2; echo 0; return; }
  awk -v b="$bytes" -v t="$took" 'BEGIN { print b / t }'
}
nginx_once() {  # file name under files/, idle seconds before
  clear_copies "$1"
  [ "${2:-0}" -eq 0 ] || sleep "$2"
  ip netns exec "$receiver" curl -s -o "$work/curl/$1" -w '%{speed_download}' \
    "http://$sender_ip:8080/$1"
}
median() {  # column, results file
  cut -d' ' -f"$1" "$2" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# One file after idle, the program's first send included, beside nginx after the same idle.
single_case() {
  local results=$work/single-results round ours theirs
  for round in $(seq "$rounds"); do
    ours=$(send_once false one.bin "$idle_seconds")
    theirs=$(nginx_once one.bin "$idle_seconds")
    echo "$ours $theirs" >>"$results"
    awk -v r="$round" '{ printf "single round %d: ombrelin %.0f MiB/s, nginx %.0f MiB/s, ratio %.3f\n", r, $1 / 1048576, $2 / 1048576, $1 / $2 }' \
      <<<"$ours $theirs"
  done
  awk -v size="$single_mib" -v rounds="$rounds" -v idle="$idle_seconds" \
    -v ours="$(median 1 "$results")" -v theirs="$(median 2 "$results")" '
    { ratio = $1 / $2; if (NR == 1 || ratio < lowest) lowest = ratio; if (NR == 1) first = ratio }
    END {
      printf "single send of %d MiB after %d s idle, median of %d: ombrelin %.0f MiB/s, nginx (curl) %.0f MiB/s, ratio %.3f\n",
        size, idle, rounds, ours / 1048576, theirs / 1048576, ours / theirs
      printf "single send ratios: first send after start %.3f, lowest round %.3f\n", first, lowest
    }' "$results"
  if [ -n "${TRACE:-}" ]; then
    echo "-- timeline of the first send (after start)"
    bash bench/transfer/timeline.sh "$work/a.trace" "$work/b.trace" 1 || true
    echo "-- timeline of send $rounds"
    bash bench/transfer/timeline.sh "$work/a.trace" "$work/b.trace" "$rounds" || true
  fi
}

# A large file back to back, plain and encrypted.
warm_case() {
  local results=$work/warm-results round plain sealed theirs
  for round in $(seq "$rounds"); do
    plain=$(send_once false big.bin)
    sealed=$(send_once true big.bin)
    theirs=$(nginx_once big.bin)
    echo "$plain $sealed $theirs" >>"$results"
    awk -v r="$round" '{ printf "round %d: plain %.0f MiB/s, encrypted %.0f MiB/s, nginx %.0f MiB/s\n", r, $1 / 1048576, $2 / 1048576, $3 / 1048576 }' \
      <<<"$plain $sealed $theirs"
  done
  awk -v size="$size_mib" -v rounds="$rounds" -v plain="$(median 1 "$results")" \
    -v sealed="$(median 2 "$results")" -v theirs="$(median 3 "$results")" 'BEGIN {
    printf "file transfer of %d MiB over the lab, median of %d: plain %.0f MiB/s, encrypted %.0f MiB/s, nginx (curl) %.0f MiB/s\n",
      size, rounds, plain / 1048576, sealed / 1048576, theirs / 1048576
    printf "ratios: plain/nginx %.3f, encrypted/nginx %.3f, encrypted/plain %.3f\n",
      plain / theirs, sealed / theirs, (plain > 0 ? sealed / plain : 0)
  }'
}

# The single case first: its first round is the program's first send after start.
if has_case single; then single_case; fi
if has_case warm; then warm_case; fi
