#!/usr/bin/env bash
# Installs what is missing, builds every target with warnings as errors, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh all
cmake --preset ci >/dev/null
cmake --build --preset ci
ctest --preset ci "$@"
