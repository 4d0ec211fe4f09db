#!/usr/bin/env bash
# The desktop program under Xvfb, beside a bare WebKitGTK window (bare_window.c, built here) in
# the same run: the time from exec to the main window mapped with its dashboard painted (the bare
# window: mapped with its empty page loaded), and the resident memory of all the processes of
# each (the web view's processes included) DESKTOP_BENCH_SETTLE seconds (60) after start, then
# again with three secondary windows open (the bare program: with three more windows). Each runs
# in a network namespace of its own, which the script creates and removes.
set -euo pipefail
cd "$(dirname "$0")/../.."

settle=${DESKTOP_BENCH_SETTLE:-60}
rounds=${DESKTOP_BENCH_ROUNDS:-3}
binary=build/src/app/ombrelin
[ -x "$binary" ] || scripts/build.sh build
for tool in Xvfb openbox xdotool curl; do
  command -v "$tool" >/dev/null || { echo "desktop: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done
if [ "$(id -u)" != 0 ]; then
  echo "desktop: needs root to create its network namespace" >&2
  exit 1
fi

work=$(mktemp -d /tmp/ombrelin-bench-desktop.XXXXXX)
netns="ombrelin-bench-desktop-$$"
display=""
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  ip netns del "$netns" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

cc -O2 -o "$work/bare_window" bench/desktop/bare_window.c $(pkg-config --cflags --libs webkit2gtk-4.1)

# A display of our own on its Unix socket only, with a window manager.
for number in $(seq 300 340); do
  [ -e "/tmp/.X11-unix/X$number" ] || [ -e "/tmp/.X$number-lock" ] && continue
  Xvfb ":$number" -nolisten tcp -screen 0 1280x800x24 >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    DISPLAY=":$number" xdpyinfo >/dev/null 2>&1 && { display=":$number"; break; }
    sleep 0.1
  done
  [ -n "$display" ] && break
done
[ -n "$display" ] || { echo "desktop: no X display could be started" >&2; exit 1; }
export DISPLAY=$display
openbox >/dev/null 2>&1 &
pids+=($!)
sleep 1

ip netns add "$netns"
ip -n "$netns" link set lo up

now_ns() { date +%s%N; }

# A process and all its descendants.
tree_pids() {
  local queue=("$1") pid children
  echo "$1"
  while [ ${#queue[@]} -gt 0 ]; do
    pid=${queue[0]}
    queue=("${queue[@]:1}")
    children=$(ps -o pid= --ppid "$pid" 2>/dev/null || true)
    for child in $children; do echo "$child"; queue+=("$child"); done
  done
}
# Their resident memory in MiB: "RSS/PSS" (PSS shares the pages they share among them).
tree_rss_mib() {
  local rss=0 pss=0 kib pid
  for pid in $(tree_pids "$1"); do
    kib=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)
    rss=$((rss + ${kib:-0}))
    kib=$(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup" 2>/dev/null || echo 0)
    pss=$((pss + ${kib:-0}))
  done
  echo "$((rss / 1024))/$((pss / 1024))"
}
process_count() {
  local count=1 queue=("$1") pid children
  while [ ${#queue[@]} -gt 0 ]; do
    pid=${queue[0]}
    queue=("${queue[@]:1}")
    children=$(ps -o pid= --ppid "$pid" 2>/dev/null || true)
    for child in $children; do count=$((count + 1)); queue+=("$child"); done
  done
  echo "$count"
}

# Waits (polling every 20 ms, up to 60 s) until a visible window of that title exists and `log`
# holds `mark`; the milliseconds since `start`, or "timeout".
wait_shown() {  # start_ns, title, log, mark
  local end=$(( $(date +%s) + 60 ))
  while [ "$(date +%s)" -lt "$end" ]; do
    if grep -qF "$4" "$3" 2>/dev/null && xdotool search --onlyvisible --name "^$2\$" >/dev/null 2>&1; then
      echo $(( ($(now_ns) - $1) / 1000000 ))
      return
    fi
    sleep 0.02
  done
  echo timeout
}

median() { grep -E '^[0-9]+$' | sort -n | awk '{a[NR]=$1} END {if (NR == 0) print "none"; else print (NR % 2) ? a[(NR+1)/2] : int((a[NR/2]+a[NR/2+1])/2)}'; }

run_bare() {  # windows; prints "ms"
  local log="$work/bare.log" start pid shown
  : >"$log"
  start=$(now_ns)
  ip netns exec "$netns" "$work/bare_window" "$1" >"$log" 2>&1 &
  pid=$!
  shown=$(wait_shown "$start" bare "$log" loaded)
  echo "$shown $pid"
}

# The dashboard tells in the page's console when it shows the device name; the program writes the
# pages' console to its log only when OMBRELIN_PAGE_CONSOLE is set.
run_program() {  # home; prints "ms pid"
  local home=$1 log="$1/ombrelin.log" start pid shown
  mkdir -p "$home"
  : >"$log"
  start=$(now_ns)
  ip netns exec "$netns" env HOME="$home" XDG_DATA_HOME="$home/.local/share" OMBRELIN_PAGE_CONSOLE=1 \
    "$binary" >"$log" 2>&1 &
  pid=$!
  shown=$(wait_shown "$start" Ombrelin "$log" "[Dashboard] Own device name:")
  echo "$shown $pid"
}

# Ends a process started in a process substitution (not a child of this shell) and waits until
# it is gone, so that the next start does not meet it (the program runs once a user).
stop() {
  kill "$1" 2>/dev/null || true
  for _ in $(seq 100); do [ -e "/proc/$1" ] || return 0; sleep 0.1; done
  kill -9 "$1" 2>/dev/null || true
  sleep 0.5
}

bridge() {  # home, channel, args JSON
  curl -s --unix-socket "$1/.local/share/org.ombrelin.app/bridge.sock" http://x/invoke \
    -d "{\"channel\":\"$2\",\"args\":$3}" >/dev/null
}

# Start-up times: the program's first start (a fresh home) and later starts, each beside the
# bare window's, alternating.
bare_times=() program_times=() first_time=""
for round in $(seq "$rounds"); do
  read -r ms pid < <(run_bare 1)
  bare_times+=("$ms")
  stop "$pid"
  read -r ms pid < <(run_program "$work/home")
  if [ "$round" = 1 ]; then first_time=$ms; else program_times+=("$ms"); fi
  stop "$pid"
done
[ ${#program_times[@]} -gt 0 ] || program_times=("$first_time")
bare_ms=$(printf '%s\n' "${bare_times[@]}" | median)
program_ms=$(printf '%s\n' "${program_times[@]}" | median)

# Memory after settling: one window, then four.
read -r _ pid < <(run_bare 1)
sleep "$settle"
bare_one=$(tree_rss_mib "$pid")
bare_one_processes=$(process_count "$pid")
stop "$pid"
read -r _ pid < <(run_bare 4)
sleep "$settle"
bare_four=$(tree_rss_mib "$pid")
stop "$pid"

read -r _ pid < <(run_program "$work/home")
sleep "$settle"
program_main=$(tree_rss_mib "$pid")
program_main_processes=$(process_count "$pid")
bridge "$work/home" show-about-dialog '[{"theme":"light"}]'
bridge "$work/home" open-float-widget '[{"theme":"light"}]'
bridge "$work/home" open-device-details \
  '[{"device":{"id":"bench-device","name":"Bench","ip":"10.0.0.2","type":"desktop","status":"online"},"theme":"light"}]'
sleep "$settle"
program_four=$(tree_rss_mib "$pid")
program_four_processes=$(process_count "$pid")
stop "$pid"

echo "start to shown (median of $rounds, ms): program $program_ms (first start: $first_time), bare window $bare_ms;" \
  "ratio $(awk -v a="$program_ms" -v b="$bare_ms" 'BEGIN {printf "%.2f", a / b}') (aim <= 1.5)"
rss() { echo "${1%/*}"; }
pss() { echo "${1#*/}"; }
echo "memory after ${settle} s, RSS/PSS in MiB: program with main $program_main ($program_main_processes processes)," \
  "bare window $bare_one ($bare_one_processes processes); difference $(( $(rss "$program_main") - $(rss "$bare_one") ))/$(( $(pss "$program_main") - $(pss "$bare_one") )) (aim <= 60)"
echo "with three secondary windows, RSS/PSS in MiB: program $program_four ($program_four_processes processes)," \
  "$(( ($(rss "$program_four") - $(rss "$program_main")) / 3 ))/$(( ($(pss "$program_four") - $(pss "$program_main")) / 3 )) a window (aim <= 40);" \
  "bare program with four windows $bare_four, $(( ($(rss "$bare_four") - $(rss "$bare_one")) / 3 ))/$(( ($(pss "$bare_four") - $(pss "$bare_one")) / 3 )) a window"
