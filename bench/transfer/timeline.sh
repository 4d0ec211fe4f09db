#!/usr/bin/env bash
# Prints the timeline of one send from the traces of the sender and the receiver (files written
# with OMBRELIN_TRACE): the steps of both sides, in milliseconds from the start of the send, each
# step's count, summed time, first start and last end, then (with CHUNKS=1) one line per chunk.
# Usage: timeline.sh SENDER_TRACE RECEIVER_TRACE [N]   (N: which send of the sender's trace, 1st
# by default).
set -euo pipefail
sender=$1
receiver=$2
nth=${3:-1}
awk -v nth="$nth" -v chunks="${CHUNKS:-0}" '
  FNR == 1 { side = (FILENAME == ARGV[1]) ? "A" : "B" }
  { n++; start[n] = $1; stop[n] = $2; tid[n] = $3; step[n] = side ":" $4; num[n] = $5
    if (side == "A" && $4 == "send" && ++sends == nth) { t0 = $1; t1 = $2; bytes = $5 } }
  END {
    if (t0 == "") { print "timeline: no send number " nth " in the trace"; exit 1 }
    printf "send of %.0f MiB: %.1f ms, %.0f MiB/s (A sends, B receives; times in ms from its start)\n",
      bytes / 1048576, (t1 - t0) / 1000, bytes / 1048576 / ((t1 - t0) / 1e6)
    printf "%-22s %5s %9s %9s %9s %9s\n", "step", "count", "sum", "longest", "first", "last end"
    for (i = 1; i <= n; i++) {
      if (start[i] < t0 - 1000 || stop[i] > t1 + 1000) continue
      if (step[i] == "A:server.serve" || step[i] ~ /^A:server\./) continue  # the bridge call itself
      s = step[i]; d = stop[i] - start[i]
      if (!(s in count)) { order[++steps] = s; first[s] = start[i]; last[s] = stop[i] }
      count[s]++; sum[s] += d
      if (d > longest[s]) longest[s] = d
      if (start[i] < first[s]) first[s] = start[i]
      if (stop[i] > last[s]) last[s] = stop[i]
      if (num[i] >= 0 && s !~ /send$|read_body|stage_open|\.send$/) {
        key = s SUBSEP num[i]; cs[key] = start[i]; ce[key] = stop[i]; if (num[i] > maxchunk) maxchunk = num[i]
      }
    }
    # Steps in the order they first started.
    for (i = 1; i <= steps; i++) for (j = i + 1; j <= steps; j++)
      if (first[order[j]] < first[order[i]]) { t = order[i]; order[i] = order[j]; order[j] = t }
    for (i = 1; i <= steps; i++) {
      s = order[i]
      printf "%-22s %5d %9.1f %9.1f %9.1f %9.1f\n", s, count[s], sum[s] / 1000, longest[s] / 1000,
        (first[s] - t0) / 1000, (last[s] - t0) / 1000
    }
    if (!chunks) exit 0
    printf "\n%5s %15s %15s %15s %15s %15s %15s\n", "chunk", "A:read", "A:hash_file", "A:chunk",
      "B:check", "B:write", "B:hash_file"
    split("A:send.read A:send.hash_file A:send.chunk B:recv.check B:recv.write B:recv.hash_file", cols, " ")
    for (c = 0; c <= maxchunk; c++) {
      line = sprintf("%5d", c)
      for (k = 1; k <= 6; k++) {
        key = cols[k] SUBSEP c
        line = line ((key in cs) ? sprintf(" %7.1f-%7.1f", (cs[key] - t0) / 1000, (ce[key] - t0) / 1000) : sprintf(" %15s", "-"))
      }
      print line
    }
  }' "$sender" "$receiver"
