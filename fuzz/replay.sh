#!/usr/bin/env bash
# Runs every input of both seed corpora once through its decoder fuzz target (no mutation).
# Usage: bash fuzz/replay.sh <fuzz-build-dir>
# Exits non-zero when an input crashes or breaks an invariant.
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
BUILD="${1:?usage: replay.sh <fuzz-build-dir>}"
for decoder in nibble ascii; do
  TARGET="$BUILD/${decoder}_decoder_fuzz"
  [[ -x "$TARGET" ]] || { echo "replay.sh: $TARGET not built" >&2; exit 2; }
  # Artifacts of a failure go to the build directory, never into the source tree.
  "$TARGET" -runs=0 -artifact_prefix="$BUILD/" "$HERE/corpus/$decoder"
done
