#!/bin/sh
# Every figure of the cost aims in one run, each beside the reference pipeline's figure from the
# same run where there is one (the log has none: its figures stand beside their aims).
#   bench/costs.sh [build dir, default build/release] [seconds per streaming run, default 10]
#                  [rounds, default 3]
# Streaming: every codec beside a plain webrtcbin reference of the same codec with the engine's
# own encoder settings (and with the stock settings of the working example beside it), all at the
# same bit rate; the kinds take turns within each round, and every figure is min/median/max over
# the rounds, printed with the machine's load before and after each case and after every round.
# The reference's receiving side decodes with the engine's own receiving end (depayloader,
# decoder threads, conversion, appsink), and neither capture draws the pointer. Four controllers
# of one capture stand beside the reference that likewise captures and encodes once. Data rates
# are in MiB/s, with the CPU milliseconds per MiB of the sending and the receiving process. The
# shared encoder: 1, 2 and 4 controllers of one encoder beside the reference that encodes once
# (tuned and stock), as ratios to one controller.
# Build first, in Release:
#   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_SANITIZE=OFF
#   cmake --build build/release --target bench_engine_costs bench_foundation_txtfilelog
# Takes about 25 minutes with 3 rounds of 10 s; the figures mean most on a quiet machine.
set -e
build=${1:-build/release}
seconds=${2:-10}
rounds=${3:-3}
echo "== the log (aims: a call under 1 us from one thread, under 2 us from eight; 300,000 lines/s)"
"$build/bench/foundation/bench_foundation_txtfilelog" --benchmark_counters_tabular=true
echo "== streaming and data beside the reference pipeline (ratio = ours / reference), load $(cut -d' ' -f1-3 /proc/loadavg)"
"$build/bench/engine/bench_engine_costs" "$seconds" all "$rounds"

# ---- Pull transfers with chunk requests in flight ----
# Needs: cmake --build build/release --target bench_filetransfer
# Rows: pull rate / raw channel rate with 1, 2, 4 and 8 requests in flight, 200 MB, the raw rate
# measured on the same connection right before and after each file (aim: at least 90 % with 8).
# One run per round, so that every round's figures stand beside the load it ran under.
echo "== pull transfers beside the raw data channel (ratio = pull / raw), load $(cut -d' ' -f1-3 /proc/loadavg)"
round=1
while [ "$round" -le "$rounds" ]; do
  echo "-- round $round of $rounds, load $(cut -d' ' -f1-3 /proc/loadavg)"
  "$build/bench/filetransfer/bench_filetransfer" 200 pull 1
  round=$((round + 1))
done
echo "-- after the last round, load $(cut -d' ' -f1-3 /proc/loadavg)"

echo "== one encoder shared by the controllers (aims: two controllers at most 1.2x one, four at most 1.6x one), load $(cut -d' ' -f1-3 /proc/loadavg)"
"$build/bench/engine/bench_engine_costs" "$seconds" sharing "$rounds"
