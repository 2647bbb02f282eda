#!/usr/bin/env bash
# bench.sh [filter]: builds the benchmarks optimised and runs each of them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" bench
for b in "$root"/build/bench/bench/bench_*; do
  case $(basename "$b") in *${1:-}*) ;; *) continue ;; esac
  echo "== $(basename "$b")"
  "$b" --benchmark_counters_tabular=true
done
