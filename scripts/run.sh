#!/usr/bin/env bash
# Installs what is missing, builds Vesk and starts the window program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build-app -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_BUILD_TESTS=OFF \
  -DVESK_BUILD_BENCH=OFF >/dev/null
cmake --build build-app
exec build-app/src/app/vesk "$@"
