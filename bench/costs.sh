#!/bin/sh
# Every figure of the cost aims in one run, each beside the reference pipeline's figure from the
# same run where there is one (the log has none: its figures stand beside their aims).
#   bench/costs.sh [build dir, default build/release] [seconds per streaming run, default 10]
# Build first, in Release:
#   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_SANITIZE=OFF
#   cmake --build build/release --target bench_engine_costs bench_foundation_txtfilelog
# Takes about four minutes on a quiet machine with 8 cores.
set -e
build=${1:-build/release}
seconds=${2:-10}
echo "== the log (aims: a call under 1 us from one thread, under 2 us from eight; 300,000 lines/s)"
"$build/bench/foundation/bench_foundation_txtfilelog" --benchmark_counters_tabular=true
echo "== streaming and data beside the reference pipeline (ratio = ours / reference)"
"$build/bench/engine/bench_engine_costs" "$seconds" all
