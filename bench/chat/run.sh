#!/usr/bin/env bash
# The chat view with 100 and with 10,000 stored messages of one device (texts, links and files
# mixed, stored in one transaction through the bridge), in the same run: in Debian's chromium
# through the page server, the time from opening the chat route to its newest 30 messages painted,
# the page's JS heap then, the time until the whole history is in and the JS heap then, and the
# time to scroll back 300 messages. The small history is the
# reference. Each size has its own instance in a network namespace of its own, which the script
# creates and removes.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
rounds=${CHAT_BENCH_ROUNDS:-5}
sizes=(100 10000)
binary=$root/build/src/app/ombrelin
device=bench-peer

[ "$(id -u)" -eq 0 ] || { echo "chat: needs root for network namespaces"; exit 0; }
[ -x /usr/bin/chromium ] || { echo "chat: needs Debian's chromium"; exit 0; }
[ -x "$binary" ] || scripts/build.sh build
[ -d tests/browser/node_modules/playwright-core ] || (cd tests/browser && npm ci --silent)
command -v curl >/dev/null || apt-get install -y -qq curl >/dev/null

work=$(mktemp -d /tmp/ombrelin-bench-chat.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; done
  for size in "${sizes[@]}"; do ip netns del "obench-chat-$$-$size" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# A small PNG the image messages name, one copy per message so that each has a file of its own.
python3 - "$work/picture.png" <<'PY'
import struct, sys, zlib
width, height = 120, 80
rows = b''.join(b'\0' + b''.join(bytes((x * 2 % 256, y * 3 % 256, 200)) for x in range(width)) for y in range(height))
chunk = lambda kind, data: struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0)) + chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b'')
open(sys.argv[1], 'wb').write(png)
PY

# COUNT messages of one device, oldest first, as the bridge's "db:chat:addMessages" takes them:
# texts (some long), links (half with their card stored) and files (images, documents), both
# directions, a time separator's gap every 12 messages.
messages_json() {  # count, files folder
  awk -v n="$1" -v files="$2" -v device="$device" 'BEGIN {
    printf "{\"channel\":\"db:chat:addMessages\",\"args\":[["
    t = 1700000000000
    for (i = 0; i < n; i++) {
      if (i) printf ","
      t += (i % 12 == 0) ? 45 * 60000 : 20000
      dir = (i % 3 == 0) ? "send" : "receive"
      printf "{\"id\":\"m%06d\",\"deviceId\":\"%s\",\"deviceName\":\"Bench Peer\",\"direction\":\"%s\",\"timestamp\":%d,", i, device, dir, t
      kind = i % 10
      if (kind <= 5) {
        text = "message " i " of the history, a line of chat with a few words in it"
        if (i % 50 == 0) { long = ""; for (j = 0; j < 40; j++) long = long "a longer paragraph that goes on " j " "; text = text " " long }
        printf "\"type\":\"text\",\"content\":\"%s\",\"sendStatus\":\"sent\"}", text
      } else if (kind <= 7) {
        url = "https://example.invalid/article/" i
        printf "\"type\":\"text\",\"content\":\"see %s for the details\",\"sendStatus\":\"sent\"", url
        if (kind == 6) printf ",\"linkMeta\":{\"url\":\"%s\",\"title\":\"Article %d\",\"description\":\"What article %d says\"}", url, i, i
        printf "}"
      } else if (kind == 8) {
        printf "\"type\":\"file\",\"content\":\"picture-%d.png\",\"filePath\":\"%s/picture-%d.png\",\"mimeType\":\"image/png\",\"fileSize\":4000,", i, files, i
        printf "\"transferId\":\"t%06d\",\"transferStatus\":\"completed\"}", i
      } else {
        printf "\"type\":\"file\",\"content\":\"report-%d.pdf\",\"filePath\":\"%s/report-%d.pdf\",\"mimeType\":\"application/pdf\",\"fileSize\":250000,", i, files, i
        printf "\"transferId\":\"t%06d\",\"transferStatus\":\"completed\"}", i
      }
    }
    printf "]]}"
  }'
}

invoke() {  # socket, body file
  # No "Expect: 100-continue": the bridge reads the body at once, and curl would wait a second.
  curl -s -H "Expect:" --unix-socket "$1" http://x/invoke --data-binary @"$2"
}

# One instance per size, its history stored before any page opens.
for size in "${sizes[@]}"; do
  netns="obench-chat-$$-$size"
  home=$work/$size
  files=$home/files
  mkdir -p "$files"
  for ((i = 8; i < size; i += 10)); do cp "$work/picture.png" "$files/picture-$i.png"; done
  for ((i = 9; i < size; i += 10)); do head -c 2048 /dev/zero >"$files/report-$i.pdf"; done
  ip netns add "$netns"
  ip -n "$netns" link set lo up
  ip netns exec "$netns" env HOME="$home" XDG_DATA_HOME="$home/.local/share" \
    "$binary" --headless >"$work/ombrelin-$size.log" 2>&1 &
  pids+=($!)
  socket=$home/.local/share/org.ombrelin.app/bridge.sock
  for _ in $(seq 200); do
    curl -s --unix-socket "$socket" http://x/windows >/dev/null 2>&1 && break
    sleep 0.05
  done
  printf '{"channel":"db:devices:upsertBatch","args":[[{"id":"%s","name":"Bench Peer","type":"computer","platform":"linux","ip":"10.255.255.1","port":38888}]]}' \
    "$device" >"$work/device.json"
  answer=$(invoke "$socket" "$work/device.json")
  [[ "$answer" == *'"ok"'* ]] || { echo "chat: storing the device failed: $answer"; exit 1; }
  messages_json "$size" "$files" >"$work/messages.json"
  answer=$(invoke "$socket" "$work/messages.json")
  [ "$answer" = '{"ok":null}' ] || { echo "chat: storing the messages failed: $answer"; exit 1; }
done

measure() {  # size
  local home=$work/$1
  ip netns exec "obench-chat-$$-$1" env HOME="$home" URL_FILE="$home/.local/share/org.ombrelin.app/page-server.url" \
    DEVICE_ID="$device" NEWEST_ID="$(printf 'm%06d' $(($1 - 1)))" BROWSER_TESTS="$root/tests/browser" \
    node bench/chat/page.mjs
}

# A first opening each, unmeasured (the first start writes its settings); then the sizes take
# turns going first.
for size in "${sizes[@]}"; do measure "$size" >/dev/null; done
results=$work/results
for round in $(seq "$rounds"); do
  order=("${sizes[@]}")
  [ $((round % 2)) -eq 0 ] && order=("${sizes[1]}" "${sizes[0]}")
  for size in "${order[@]}"; do
    line=$(measure "$size") || { echo "round $round, $size messages: failed"; continue; }
    echo "$size $line" >>"$results"
    echo "round $round, $size messages: $line"
  done
done

python3 - "$results" <<'PY'
import json, statistics, sys
by_size = {}
for line in open(sys.argv[1]):
    size, figures = line.split(' ', 1)
    by_size.setdefault(int(size), []).append(json.loads(figures))
median = lambda size, key: statistics.median(r[key] for r in by_size[size])
small, large = sorted(by_size)
for size in (small, large):
    print(f"{size} messages, median of {len(by_size[size])}: first 30 painted {median(size, 'paintMs'):.0f} ms "
          f"(JS heap {median(size, 'paintHeapBytes') / 1048576:.1f} MiB), whole history in {median(size, 'historyMs'):.0f} ms "
          f"(JS heap {median(size, 'heapBytes') / 1048576:.1f} MiB), scroll back {median(size, 'scrolledMessages'):.0f} "
          f"messages {median(size, 'scrollMs'):.0f} ms ({median(size, 'scrollMs') / max(1, median(size, 'scrolledMessages')) * 30:.0f} ms a page of 30)")
print(f"ratio {large} to {small}: paint {median(large, 'paintMs') / median(small, 'paintMs'):.2f}x, "
      f"heap at the first paint {median(large, 'paintHeapBytes') / median(small, 'paintHeapBytes'):.2f}x (aim: both 1.3x at most); "
      f"heap with the whole history {median(large, 'heapBytes') / median(small, 'heapBytes'):.2f}x "
      f"({(median(large, 'heapBytes') - median(small, 'heapBytes')) / (large - small):.0f} bytes of heap a further message)")
PY
