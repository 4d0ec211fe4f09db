#!/usr/bin/env bash
# A 1 GiB file sent from A to B across a two-host lab, in plain and end-to-end encrypted, beside
# the same file downloaded over the same link by curl from nginx into the same file system, in
# the same run. Prints each throughput and the ratios to nginx.
# Needs root (network namespaces). Installs nginx from Debian without letting it start.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
rounds=${ROUNDS:-3}
size_mib=${SIZE_MIB:-1024}

[ "$(id -u)" -eq 0 ] || { echo "transfer: needs root for network namespaces"; exit 0; }
binary=$root/build/src/app/ombrelin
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
file=$work/files/big.bin
head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$file"
cat "$file" >/dev/null  # every sender reads it from the page cache

start_instance() {  # name, namespace
  HOME=$work/$1 XDG_DATA_HOME=$work/$1/.local/share \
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

bytes=$((size_mib * 1024 * 1024))
seconds_since() { awk -v s="$1" -v e="$(date +%s.%N)" 'BEGIN { print e - s }'; }
# One send of the file; its throughput in bytes per second, after checking what arrived.
send_once() {  # e2e on or off
  invoke a set-e2e-enabled "[$1]" >/dev/null
  rm -rf "${work:?}/received/$a_id"
  sync
  local id="bench-$1-$RANDOM$RANDOM" start reply took
  start=$(date +%s.%N)
  reply=$(invoke a send-file "[\"$receiver_ip\",38888,\"$file\",\"$id\"]")
  took=$(seconds_since "$start")
  grep -q '"success":true' <<<"$reply" || { echo "transfer: send failed: $reply" >&2; echo 0; return; }
  cmp -s "$file" "$work/received/$a_id/big.bin" || { echo "transfer: file differs" >&2; echo 0; return; }
  awk -v b="$bytes" -v t="$took" 'BEGIN { print b / t }'
}
nginx_once() {
  rm -f "$work/curl/big.bin"
  sync
  ip netns exec "$receiver" curl -s -o "$work/curl/big.bin" -w '%{speed_download}' \
    "http://$sender_ip:8080/big.bin"
}

results=$work/results
for round in $(seq "$rounds"); do
  plain=$(send_once false)
  sealed=$(send_once true)
  theirs=$(nginx_once)
  echo "$plain $sealed $theirs" >>"$results"
  awk -v r="$round" '{ printf "round %d: plain %.0f MiB/s, encrypted %.0f MiB/s, nginx %.0f MiB/s\n", r, $1 / 1048576, $2 / 1048576, $3 / 1048576 }' \
    <<<"$plain $sealed $theirs"
done
median() { cut -d' ' -f"$1" "$results" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
awk -v size="$size_mib" -v rounds="$rounds" -v plain="$(median 1)" -v sealed="$(median 2)" \
  -v theirs="$(median 3)" 'BEGIN {
  printf "file transfer of %d MiB over the lab, median of %d: plain %.0f MiB/s, encrypted %.0f MiB/s, nginx (curl) %.0f MiB/s\n",
    size, rounds, plain / 1048576, sealed / 1048576, theirs / 1048576
  printf "ratios: plain/nginx %.3f, encrypted/nginx %.3f, encrypted/plain %.3f\n",
    plain / theirs, sealed / theirs, (plain > 0 ? sealed / plain : 0)
}'
