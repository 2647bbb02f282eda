#!/usr/bin/env bash
# build.sh <kind> [targets...]: configures and builds one build tree.
#   release  the programs, optimised          (build/release)
#   test     the programs and the test suite,  (build/test)
#            with AddressSanitizer and UndefinedBehaviorSanitizer;
#            warnings are errors
#   tsan     the test suite with ThreadSanitizer (build/tsan); warnings
#            are errors
#   bench    the benchmarks, optimised         (build/bench)
#   fuzz     the libFuzzer targets, clang++     (build/fuzz)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kind=$1; shift

case $kind in
  release) flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  test)    flags=(-DCMAKE_BUILD_TYPE=Debug -DVELMAR_TESTS=ON -DVELMAR_SANITIZE=ON -DVELMAR_WERROR=ON) ;;
  tsan)    flags=(-DCMAKE_BUILD_TYPE=Debug -DVELMAR_TESTS=ON -DVELMAR_TSAN=ON -DVELMAR_WERROR=ON) ;;
  bench)   flags=(-DCMAKE_BUILD_TYPE=Release -DVELMAR_BENCH=ON) ;;
  fuzz)    flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMAR_FUZZ=ON
                  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
  *) echo "build.sh: unknown kind '$kind'" >&2; exit 2 ;;
esac

dir=$root/build/$kind
if [ ! -f "$dir/build.ninja" ]; then
  echo "build.sh: first build of $dir; it compiles everything and takes minutes" \
       "(see the README; CMAKE_BUILD_PARALLEL_LEVEL limits the jobs)" >&2
  cmake -S "$root" -B "$dir" -G Ninja "${flags[@]}"
fi
# Ninja's status: finished/total steps, percent done, seconds so far.
export NINJA_STATUS=${NINJA_STATUS:-"[%f/%t %p, %es] "}
cmake --build "$dir" -- "$@"
