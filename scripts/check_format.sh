#!/usr/bin/env bash
# check_format.sh [--fix]: checks every tracked C++ file against .clang-format
# and names the files that differ; with --fix, formats them in place.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = "--fix" ]; then
  git ls-files -z '*.cpp' '*.h' | xargs -0 -P "$(nproc)" -n 16 clang-format -i
  exit 0
fi
bad=$(git ls-files -z '*.cpp' '*.h' |
      xargs -0 -P "$(nproc)" -n 1 sh -c 'clang-format --dry-run --Werror "$0" >/dev/null 2>&1 || echo "  $0"' |
      sort)
if [ -n "$bad" ]; then
  printf 'check_format: not formatted (scripts/check_format.sh --fix):\n%s\n' "$bad" >&2
  exit 1
fi
