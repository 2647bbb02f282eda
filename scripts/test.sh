#!/usr/bin/env bash
# test.sh [ctest arguments...]: sets up the machine, builds everything with
# the sanitizers and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" test
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$root/build/test"
exec ctest --output-on-failure -j "$(nproc)" "$@"
