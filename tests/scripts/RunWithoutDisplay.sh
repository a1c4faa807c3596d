#!/usr/bin/env bash
# scripts/run.sh without any display must say so at once: before it installs or builds
# anything (a whole build only to hear that nothing can be shown is minutes lost).
set -u
ROOT="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# In a session of its own, so that a run.sh that went on building is stopped with all it started.
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM BUILD_DIR="$work/build" \
  setsid bash "$ROOT/scripts/run.sh" >"$work/out" 2>&1 &
pid=$!
for _ in $(seq 600); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  kill -- -"$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  rc=timeout
else
  wait "$pid"
  rc=$?
fi
fail() { echo "FAIL: $*"; echo "--- output ---"; cat "$work/out"; exit 1; }
[[ $rc == 1 ]] || fail "exit code $rc, expected 1"
grep -q "No display" "$work/out" || fail "no word about the missing display"
[[ ! -e "$work/build" ]] || fail "a build was started before the display was checked"
echo "ok"
