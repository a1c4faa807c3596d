#!/usr/bin/env bash
# Runs every input of the seed corpus once through the decoder fuzz target (no mutation).
# Usage: bash fuzz/replay.sh <fuzz-build-dir>
# Exits non-zero when an input crashes or breaks an invariant.
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
BUILD="${1:?usage: replay.sh <fuzz-build-dir>}"
TARGET="$BUILD/nibble_decoder_fuzz"
[[ -x "$TARGET" ]] || { echo "replay.sh: $TARGET not built" >&2; exit 2; }
# Artifacts of a failure go to the build directory, never into the source tree.
exec "$TARGET" -runs=0 -artifact_prefix="$BUILD/" "$HERE/corpus"
