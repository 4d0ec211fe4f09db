#!/usr/bin/env bash
# A LAN scan of a /24 holding three other devices, in a lab of network namespaces joined by a
# bridge (never the machine's own network), beside nmap's TCP connect sweep of the same /24 and
# port from the same host. Prints the time of each scan and how many devices it listed.
set -euo pipefail
cd "$(dirname "$0")/../.."

runs=${BENCH_RUNS:-5}
binary=build/src/app/ombrelin
[ -x "$binary" ] || scripts/build.sh build
if [ "$(id -u)" != 0 ]; then echo "lan_scan: needs root for network namespaces"; exit 0; fi
command -v nmap >/dev/null || apt-get install -y -qq nmap >/dev/null

tag="oscan$$"
switch="${tag}sw"
hosts=(a b c d)
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; done
  for h in "${hosts[@]}"; do ip netns del "$tag$h" 2>/dev/null || true; done
  ip netns del "$switch" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ip netns add "$switch"
ip -n "$switch" link add br0 type bridge
ip -n "$switch" link set br0 up
octet=10
for h in "${hosts[@]}"; do
  ns="$tag$h"
  ip netns add "$ns"
  ip -n "$ns" link set lo up
  ip -n "$ns" link add eth0 type veth peer name "p$h" netns "$switch"
  ip -n "$switch" link set "p$h" master br0
  ip -n "$switch" link set "p$h" up
  ip -n "$ns" addr add "10.231.88.$octet/24" brd + dev eth0
  ip -n "$ns" link set eth0 up
  ip -n "$ns" route add default via 10.231.88.1
  mkdir -p "$work/$h"
  ip netns exec "$ns" env HOME="$work/$h" XDG_DATA_HOME="$work/$h/.local/share" \
    "$binary" --headless --first-scan-ms=600000 >"$work/$h.log" 2>&1 &
  pids+=($!)
  octet=$((octet + 1))
done

bridge="$work/a/.local/share/org.ombrelin.app/bridge.sock"
for _ in $(seq 100); do
  [ -S "$bridge" ] && curl -sf --unix-socket "$bridge" http://x/windows >/dev/null && break
  sleep 0.1
done
sleep 0.5

seconds() { date +%s.%N; }
printf "%-4s %-10s %10s %8s\n" run tool seconds found
for run in $(seq "$runs"); do
  start=$(seconds)
  reply=$(curl -s --unix-socket "$bridge" http://x/invoke -d '{"channel":"start-lan-scan","args":[]}')
  took=$(awk -v a="$start" -v b="$(seconds)" 'BEGIN { printf "%.3f", b - a }')
  found=$(grep -o '"id":"device-[^"]*"' <<<"$reply" | sort -u | wc -l)
  printf "%-4s %-10s %10s %8s\n" "$run" ombrelin "$took" "$found"

  start=$(seconds)
  open=$(ip netns exec "${tag}a" nmap -n -sT -Pn -p 38888 --max-rtt-timeout 350ms \
    10.231.88.0/24 -oG - 2>/dev/null | grep -c "38888/open" || true)
  took=$(awk -v a="$start" -v b="$(seconds)" 'BEGIN { printf "%.3f", b - a }')
  printf "%-4s %-10s %10s %8s\n" "$run" nmap "$took" "$open"
done
