#!/usr/bin/env bash
# 10,000 chat messages written through "db:chat:addMessages" over the bridge of a headless instance,
# beside the same rows inserted by the sqlite3 command line in one transaction, in the same run.
# The instance runs in a network namespace of its own, which the script creates and removes.
set -euo pipefail
cd "$(dirname "$0")/../.."

count=${STORE_BENCH_MESSAGES:-10000}
rounds=${STORE_BENCH_ROUNDS:-5}
binary=build/src/app/ombrelin

if ! command -v sqlite3 >/dev/null; then
  apt-get install -y -qq sqlite3 >/dev/null
fi
[ -x "$binary" ] || scripts/build.sh build
if [ "$(id -u)" != 0 ]; then
  echo "store: needs root to create its network namespace" >&2
  exit 1
fi

work=$(mktemp -d /tmp/ombrelin-bench-store.XXXXXX)
netns="ombrelin-bench-store-$$"
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  ip netns del "$netns" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

now_ns() { date +%s%N; }

# The same rows both ways: a JSON body for the bridge and SQL for the command line.
messages_json() {
  awk -v n="$count" -v round="$1" 'BEGIN {
    printf "{\"channel\":\"db:chat:addMessages\",\"args\":[["
    for (i = 0; i < n; i++) {
      if (i) printf ","
      printf "{\"id\":\"r%d-m%d\",\"type\":\"text\",\"content\":\"message %d of the benchmark, a line of chat\",", round, i, i
      printf "\"deviceId\":\"device-%d\",\"deviceName\":\"Phone %d\",\"direction\":\"send\",", i % 8, i % 8
      printf "\"sendStatus\":\"sent\",\"timestamp\":%d}", 1700000000000 + i
    }
    printf "]]}"
  }'
}
messages_sql() {
  awk -v n="$count" -v round="$1" 'BEGIN {
    print "BEGIN IMMEDIATE;"
    for (i = 0; i < n; i++) {
      printf "INSERT OR REPLACE INTO messages (id, type, content, device_id, device_name, direction, "
      printf "file_id, transfer_id, transfer_status, send_status, error, auto_destruct, "
      printf "auto_destruct_seconds, auto_destruct_at, link_meta, created_at, updated_at) VALUES "
      printf "('\''r%d-m%d'\'', '\''text'\'', '\''message %d of the benchmark, a line of chat'\'', ", round, i, i
      printf "'\''device-%d'\'', '\''Phone %d'\'', '\''send'\'', NULL, NULL, NULL, '\''sent'\'', NULL, 0, ", i % 8, i % 8
      printf "NULL, NULL, NULL, %d, %d);\n", 1700000000000 + i, 1700000000000 + i
    }
    print "COMMIT;"
  }'
}

# The instance, alone in its namespace.
ip netns add "$netns"
ip -n "$netns" link set lo up
home="$work/home"
mkdir -p "$home"
ip netns exec "$netns" env HOME="$home" XDG_DATA_HOME="$home/.local/share" \
  "$binary" --headless >"$work/ombrelin.log" 2>&1 &
pid=$!
socket="$home/.local/share/org.ombrelin.app/bridge.sock"
for _ in $(seq 200); do
  curl -s --unix-socket "$socket" http://x/windows >/dev/null 2>&1 && break
  sleep 0.05
done

# The reference database: the program's schema and journal mode.
reference="$work/reference.db"
{ echo "PRAGMA journal_mode = WAL;"; cat src/db/schema.sql; } | sqlite3 "$reference" >/dev/null

bridge_ms=()
sqlite_ms=()
for round in $(seq "$rounds"); do
  messages_json "$round" >"$work/body.json"
  messages_sql "$round" >"$work/rows.sql"

  start=$(now_ns)
  # No "Expect: 100-continue": the bridge reads the body at once, and curl would wait a second.
  answer=$(curl -s -H "Expect:" --unix-socket "$socket" http://x/invoke --data-binary @"$work/body.json")
  end=$(now_ns)
  if [ "$answer" != '{"ok":null}' ]; then
    echo "store: the bridge answered $answer" >&2
    exit 1
  fi
  bridge_ms+=($(((end - start) / 1000000)))

  start=$(now_ns)
  sqlite3 "$reference" <"$work/rows.sql"
  end=$(now_ns)
  sqlite_ms+=($(((end - start) / 1000000)))
done

stored=$(sqlite3 "$home/.local/share/org.ombrelin.app/ombrelin.db" "SELECT COUNT(*) FROM messages")
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
bridge=$(median "${bridge_ms[@]}")
sqlite=$(median "${sqlite_ms[@]}")
echo "messages per round: $count, rounds: $rounds, rows stored by the program: $stored"
echo "db:chat:addMessages over the bridge: ${bridge} ms (rounds: ${bridge_ms[*]})"
echo "sqlite3 command line, one transaction: ${sqlite} ms (rounds: ${sqlite_ms[*]})"
awk -v a="$bridge" -v b="$sqlite" 'BEGIN { printf "ratio: %.2fx\n", (b > 0 ? a / b : 0) }'
