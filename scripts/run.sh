#!/usr/bin/env bash
# Builds the tool and starts it. Until the main window lands this starts the
# communication demonstration: a master and a slave panel on a virtual serial cable.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

bash scripts/deps.sh

JOBS="${JOBS:-$(nproc)}"
BUILD="${BUILD_DIR:-$ROOT/build}"
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVQ_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j "$JOBS"

exec "$BUILD/sim/mb-demo" "$@"
