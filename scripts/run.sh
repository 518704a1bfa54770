#!/usr/bin/env bash
# Installs what is missing, builds Zephyrtune and starts it. ZEPHYRTUNE_LAYOUT=compact starts
# the compact build.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh build
cmake --preset default -DZEPHYRTUNE_TESTS=OFF >/dev/null
cmake --build --preset default
case "${ZEPHYRTUNE_LAYOUT:-banner}" in
  compact) exec build/default/forms/zephyrtune-compact ;;
  *) exec build/default/forms/zephyrtune ;;
esac
