#!/usr/bin/env bash
# A 1 GiB share downloaded with curl across a two-host lab, beside the same file served by nginx
# from the same host in the same run. Prints both throughputs and their ratio.
# Needs root (network namespaces). Installs nginx from Debian without letting it start.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
rounds=${ROUNDS:-5}
size_mib=${SIZE_MIB:-1024}

[ "$(id -u)" -eq 0 ] || { echo "share_download: needs root for network namespaces"; exit 0; }
binary=$root/build/src/app/ombrelin
[ -x "$binary" ] || scripts/build.sh build

source bench/lab.sh
install_nginx_and_curl

prefix="obench-$$-"
sw=${prefix}sw
server=${prefix}h0
client=${prefix}h1
server_ip=10.231.9.2
client_ip=10.231.9.3
work=$(mktemp -d /tmp/share-bench.XXXXXX)
owner_pid=""

cleanup() {
  [ -z "$owner_pid" ] || kill "$owner_pid" 2>/dev/null || true
  [ ! -f "$work/nginx.pid" ] || kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
  sleep 0.2
  remove_namespaces "$client" "$server" "$sw"
  rm -rf "$work"
}
trap cleanup EXIT

make_two_host_lab "$sw" "$server" "$server_ip" "$client" "$client_ip"

mkdir -p "$work/owner" "$work/files" "$work/nginx"
file=$work/files/big.bin
head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$file"
cat "$file" >/dev/null  # both servers read it from the page cache

HOME=$work/owner XDG_DATA_HOME=$work/owner/.local/share \
  ip netns exec "$server" "$binary" --headless >"$work/owner.log" 2>&1 &
owner_pid=$!
bridge=$work/owner/.local/share/org.ombrelin.app/bridge.sock
for _ in $(seq 100); do [ -S "$bridge" ] && break; sleep 0.1; done
created=$(curl -s --unix-socket "$bridge" http://x/invoke \
  -d "{\"channel\":\"create-share-link\",\"args\":[\"$file\",false,false]}")
code=$(grep -o '"shareId":"[^"]*"' <<<"$created" | cut -d'"' -f4)
[ -n "$code" ] || { echo "share_download: no share: $created"; exit 1; }

start_nginx_file_server "$server" "$server_ip" "$work/files" "$work"

in_client() { ip netns exec "$client" "$@"; }
for _ in $(seq 100); do
  in_client curl -s -o /dev/null "http://$server_ip:38888/" && break
  sleep 0.1
done

speed() { in_client curl -s -o /dev/null -w '%{speed_download}' "$1"; }
ours_once() {
  local token
  token=$(in_client curl -s "http://$server_ip:38888/s/submit?code=$code" |
    grep -o '"downloadToken":"[^"]*"' | cut -d'"' -f4)
  speed "http://$server_ip:38888/s/dl/$token"
}
theirs_once() { speed "http://$server_ip:8080/big.bin"; }

# The two take turns going first, so that neither always meets a warmer or busier machine.
results=$work/results
for round in $(seq "$rounds"); do
  if [ $((round % 2)) -eq 1 ]; then
    ours=$(ours_once)
    theirs=$(theirs_once)
  else
    theirs=$(theirs_once)
    ours=$(ours_once)
  fi
  echo "$ours $theirs" >>"$results"
  awk -v r="$round" '{ printf "round %d: ombrelin %.0f MiB/s, nginx %.0f MiB/s\n", r, $1 / 1048576, $2 / 1048576 }' \
    <<<"$ours $theirs"
done
median() { cut -d' ' -f"$1" "$results" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
awk -v size="$size_mib" -v rounds="$rounds" -v ours="$(median 1)" -v theirs="$(median 2)" 'BEGIN {
  printf "share download of %d MiB over the lab, median of %d: ombrelin %.0f MiB/s, nginx %.0f MiB/s, ratio %.3f\n",
    size, rounds, ours / 1048576, theirs / 1048576, ours / theirs
}'
