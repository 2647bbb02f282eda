#!/usr/bin/env bash
# run.sh [arguments...]: sets up the machine, builds VelmarUtil and runs it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" release VelmarUtil >&2
exec "$root/build/release/bin/VelmarUtil" "$@"
