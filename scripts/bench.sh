#!/usr/bin/env bash
# Builds and runs every benchmark; each prints its figures and the ratios to its baseline.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh all
cmake --preset default -DZEPHYRTUNE_TESTS=ON >/dev/null
cmake --build --preset default
for bench in build/default/bench/*/bench_*; do
  case "$bench" in *minimal_tray*) continue ;; esac
  echo "== $(basename "$bench")"
  "$bench"
done
