#!/usr/bin/env bash
# test.sh [ctest arguments...]: sets up the machine, builds everything with
# the sanitizers and runs every test. CMAKE_BUILD_PARALLEL_LEVEL, when set,
# limits both the build's jobs and the tests run at once (default: one per core).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" test
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$root/build/test"
exec ctest --output-on-failure -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" "$@"
