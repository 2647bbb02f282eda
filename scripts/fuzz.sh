#!/usr/bin/env bash
# fuzz.sh <target> [seconds]: builds the libFuzzer targets with clang++ and
# runs one of them for the given time (60 s by default) on a scratch corpus.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" fuzz "$1"
corpus=$root/build/fuzz/corpus/$1
mkdir -p "$corpus"
seeds=$root/tests/data/fuzz/$1
[ -d "$seeds" ] || seeds=
# An undefined-behaviour report ends the run, so a clean run proves its absence.
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
exec "$root/build/fuzz/fuzz/$1" -max_total_time="${2:-60}" -rss_limit_mb=4096 "$corpus" $seeds
