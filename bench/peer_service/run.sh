#!/usr/bin/env bash
# The peer service's GET /api/v1/info with one connection per request ("Connection: close"),
# beside nginx serving the same bytes from the same host, in a two-host lab of network
# namespaces (never the machine's own network). Prints requests/s, p50/p99 latency and the
# ratios at 1, 64 and 256 clients, and the listen-queue overflows of each run.
set -euo pipefail
cd "$(dirname "$0")/../.."

duration=${BENCH_SECONDS:-8}
clients_list=(1 64 256)
binary=build/src/app/ombrelin
[ -x "$binary" ] || scripts/build.sh build
if [ "$(id -u)" != 0 ]; then echo "peer_service: needs root for network namespaces"; exit 0; fi
source bench/lab.sh
install_nginx_and_curl
command -v wrk >/dev/null || apt-get install -y -qq wrk >/dev/null

tag="obench$$"
srv="${tag}s" cli="${tag}c"
srv_ip=10.231.77.1 cli_ip=10.231.77.2
work=$(mktemp -d)
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null || true
  [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
  ip netns del "$srv" 2>/dev/null || true
  ip netns del "$cli" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ip netns add "$srv"
ip netns add "$cli"
ip link add "${tag}a" type veth peer name "${tag}b"
ip link set "${tag}a" netns "$srv"
ip link set "${tag}b" netns "$cli"
ip -n "$srv" link set "${tag}a" name eth0
ip -n "$cli" link set "${tag}b" name eth0
for ns in "$srv" "$cli"; do ip -n "$ns" link set lo up; ip -n "$ns" link set eth0 up; done
ip -n "$srv" addr add "$srv_ip/24" brd + dev eth0
ip -n "$cli" addr add "$cli_ip/24" brd + dev eth0
ip -n "$srv" route add default via "$srv_ip" 2>/dev/null || true
ip -n "$cli" route add default via "$cli_ip" 2>/dev/null || true
# A connection per request leaves many sockets in TIME_WAIT on the client.
ip netns exec "$cli" sysctl -qw net.ipv4.ip_local_port_range="1024 65000" net.ipv4.tcp_tw_reuse=1

mkdir -p "$work/home"
ip netns exec "$srv" env HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" \
  "$binary" --headless >"$work/app.log" 2>&1 &
app_pid=$!
for _ in $(seq 100); do
  ip netns exec "$cli" curl -sf "http://$srv_ip:38888/api/v1/info" -o "$work/info.json" && break
  sleep 0.1
done
[ -s "$work/info.json" ] || { echo "peer_service: the program did not answer"; cat "$work/app.log"; exit 1; }

# nginx on the same host, two workers as the service has two event loops, the same bytes (its
# workers run as www-data, so the file must be readable to them).
chmod a+rx "$work" && chmod a+r "$work/info.json"
cat >"$work/nginx.conf" <<CONF
worker_processes 2;
pid $work/nginx.pid;
error_log $work/nginx.err;
events { worker_connections 4096; }
http {
  access_log off;
  server {
    listen $srv_ip:8080 backlog=1024;
    location = /api/v1/info { default_type "application/json; charset=utf-8"; alias $work/info.json; }
  }
}
CONF
ip netns exec "$srv" nginx -c "$work/nginx.conf"
sleep 0.3

overflows() { ip netns exec "$srv" nstat -az TcpExtListenOverflows | awk '/ListenOverflows/ {print $2}'; }

# One wrk run: "requests/s p50 p99 overflows errors" (errors: socket errors and non-2xx replies;
# connections beyond the service's 32 per source address are closed unread and count here).
measure() {
  local port=$1 clients=$2 threads before out rps p50 p99 errors
  threads=$((clients < 4 ? clients : 4))
  before=$(overflows)
  out=$(ip netns exec "$cli" wrk -t"$threads" -c"$clients" -d"${duration}s" --latency \
    -H "Connection: close" "http://$srv_ip:$port/api/v1/info" 2>&1)
  [ -n "${BENCH_VERBOSE:-}" ] && echo "$out" >&2
  rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  p50=$(awk '$1 == "50%" {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  errors=$(awk '/Socket errors/ {gsub(",", ""); s += $4 + $6 + $8 + $10} /Non-2xx/ {s += $NF} END {print s + 0}' <<<"$out")
  echo "$rps $p50 $p99 $(($(overflows) - before)) $errors"
}

to_ms() { # wrk's latency text (us, ms, s) in milliseconds
  awk -v t="$1" 'BEGIN { v = t + 0; if (t ~ /us$/) v /= 1000; else if (t ~ /[0-9]s$/ && t !~ /ms$/) v *= 1000; printf "%.2f", v }'
}

printf "%-8s %-10s %12s %10s %10s %10s %10s\n" clients server "requests/s" "p50 ms" "p99 ms" overflows errors
for clients in "${clients_list[@]}"; do
  read -r o_rps o_p50 o_p99 o_over o_err < <(measure 38888 "$clients")
  read -r n_rps n_p50 n_p99 n_over n_err < <(measure 8080 "$clients")
  printf "%-8s %-10s %12s %10s %10s %10s %10s\n" "$clients" ombrelin "$o_rps" "$(to_ms "$o_p50")" "$(to_ms "$o_p99")" "$o_over" "$o_err"
  printf "%-8s %-10s %12s %10s %10s %10s %10s\n" "$clients" nginx "$n_rps" "$(to_ms "$n_p50")" "$(to_ms "$n_p99")" "$n_over" "$n_err"
  awk -v o="$o_rps" -v n="$n_rps" -v op="$(to_ms "$o_p99")" -v np="$(to_ms "$n_p99")" -v c="$clients" \
    'BEGIN { printf "%-8s ratio      requests/s %.2fx nginx, p99 %.2fx nginx\n", c, (n > 0 ? o / n : 0), (np > 0 ? op / np : 0) }'
done
kill -0 "$app_pid" 2>/dev/null || { echo "peer_service: the program died"; cat "$work/app.log"; }
