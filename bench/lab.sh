# shellcheck shell=bash
# Shared by the benchmarks (sourced): nginx and curl from Debian, and a lab of two hosts on one
# switch in network namespaces, never touching this machine's own network.

# Installs nginx without letting Debian start it (it would listen on this machine's network),
# and curl.
install_nginx_and_curl() {
  if ! command -v nginx >/dev/null; then
    local added_policy=0
    if [ ! -e /usr/sbin/policy-rc.d ]; then
      printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d
      chmod 755 /usr/sbin/policy-rc.d
      added_policy=1
    fi
    apt-get install -y -qq --no-install-recommends nginx-light >/dev/null 2>&1 ||
      { apt-get update -qq && apt-get install -y -qq --no-install-recommends nginx-light >/dev/null; }
    [ "$added_policy" -eq 0 ] || rm -f /usr/sbin/policy-rc.d
  fi
  command -v curl >/dev/null || apt-get install -y -qq curl >/dev/null
}

# Namespaces SWITCH (a bridge), HOST0 and HOST1, each host with eth0 at its address (/24).
make_two_host_lab() {  # switch, host0, address0, host1, address1
  local switch=$1
  ip netns add "$switch"
  ip -n "$switch" link set lo up
  ip -n "$switch" link add br0 type bridge
  ip -n "$switch" link set br0 up
  local n=0 host address
  for pair in "$2 $3" "$4 $5"; do
    read -r host address <<<"$pair"
    ip netns add "$host"
    ip -n "$host" link set lo up
    ip -n "$host" link add eth0 type veth peer name port$n netns "$switch"
    ip -n "$switch" link set port$n master br0
    ip -n "$switch" link set port$n up
    ip -n "$host" addr add "$address/24" brd + dev eth0
    ip -n "$host" link set eth0 up
    n=$((n + 1))
  done
}

remove_namespaces() {  # name...
  for ns in "$@"; do ip netns del "$ns" 2>/dev/null || true; done
}

# nginx serving the files of ROOT on ADDRESS:8080 inside NAMESPACE, its configuration, logs and pid
# file (nginx.pid) under WORK/nginx, one worker sending files with sendfile as a server tuned for
# large downloads would.
start_nginx_file_server() {  # namespace, address, root, work
  local conf_dir=$4/nginx
  mkdir -p "$conf_dir"
  cat >"$conf_dir/nginx.conf" <<CONF
user root;
worker_processes 1;
pid $4/nginx.pid;
error_log $conf_dir/error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  client_body_temp_path $conf_dir/body;
  proxy_temp_path $conf_dir/proxy;
  fastcgi_temp_path $conf_dir/fastcgi;
  uwsgi_temp_path $conf_dir/uwsgi;
  scgi_temp_path $conf_dir/scgi;
  default_type application/octet-stream;
  server { listen $2:8080; root $3; }
}
CONF
  ip netns exec "$1" nginx -c "$conf_dir/nginx.conf" -p "$conf_dir"
}
