#!/usr/bin/env bash
# Builds every program (the tool VQ3580V_D, the simulator vq3580-sim, the command-line tool
# vq3580-cli with vq3580-record, which draws its calibration records, and mb-demo) and starts the tool with a simulated VQ3580 instrument attached: press
# Open on the panel at the top left and the tool talks to the instrument.
#
#   scripts/run.sh            the tool in normal mode
#   scripts/run.sh /KORVAX    the service access mode (calibration, output check, test pages)
#
# Every argument goes to the tool. Options for the simulated instrument (see
# `vq3580-sim --help`) go in VQ3580_SIM_ARGS, e.g. VQ3580_SIM_ARGS="--variant M", or
# VQ3580_SIM_ARGS="--uncalibrated" for an uncalibrated instrument to practise calibrating.
#
# Started from a terminal, the simulated instrument keeps that terminal: its messages appear
# there, and a prompt takes lines that set the applied input and read the output meter
# (`volts 0.2`, `milliamps 20`, `output`, `help`), which is what working through the calibration
# wizards by hand needs. Its memory (settings, calibration) lives in its state file in the user's
# data folder and survives restarts; a new one starts calibrated, as from the factory.
#
# The simulator's end of its virtual cable is linked at a stable path,
# ${XDG_RUNTIME_DIR:-/tmp}/vq3580-sim-$USER/port, and named in VQ3580_EXTRA_PORTS, so the
# tool's port list shows it. The list is sorted highest first, and that path sorts above the
# machine's own /dev ports, so with no remembered port (a new user) it is the one selected;
# since the tool remembers the last used port in its INI file and the path never changes, it
# stays selected on later runs unless the user picks another port that is present.
# The script prints that path, with the command that puts vq3580-cli on it from another terminal
# (while the window has the port closed: a port is one program's at a time).
# When the tool closes, the simulator ends with it.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

# Told before anything is installed or built: without a display there is nothing to show.
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${QT_QPA_PLATFORM:-}" ]]; then
  echo "No display: start this from a desktop session (or, to try it headless, under xvfb-run)." >&2
  exit 1
fi

bash scripts/deps.sh

JOBS="${JOBS:-$(nproc)}"
BUILD="${BUILD_DIR:-$ROOT/build}"
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVQ_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target VQ3580V_D vq3580-sim vq3580-cli vq3580-record mb-demo

LINK_DIR="${XDG_RUNTIME_DIR:-/tmp}/vq3580-sim-${USER:-$(id -un)}"
PORT="$LINK_DIR/port"
mkdir -p "$LINK_DIR"
chmod 700 "$LINK_DIR"

rm -f "$LINK_DIR/sim.out" "$LINK_DIR/sim.log"
# Said before the simulator starts: at a terminal its prompt takes the last line from then on.
echo "Simulated instrument's port: $PORT"
echo "  from another terminal, with the port closed in the window: $BUILD/cli/vq3580-cli --port $PORT status"
# shellcheck disable=SC2086 # VQ3580_SIM_ARGS is a list of options
if [[ -t 0 && -t 2 ]]; then
  # A person at a terminal: the simulator reads its lines and talks there.
  "$BUILD/sim/vq3580-sim" --link "$PORT" --pace 115200 ${VQ3580_SIM_ARGS:-} >"$LINK_DIR/sim.out" <&0 &
  SIM_LOG=""
else
  "$BUILD/sim/vq3580-sim" --link "$PORT" --pace 115200 ${VQ3580_SIM_ARGS:-} >"$LINK_DIR/sim.out" 2>"$LINK_DIR/sim.log" </dev/null &
  SIM_LOG="$LINK_DIR/sim.log"
fi
SIM_PID=$!
stop_sim() {
  kill "$SIM_PID" 2>/dev/null || true
  wait "$SIM_PID" 2>/dev/null || true
}
trap stop_sim EXIT
trap 'exit 130' INT TERM

# The simulator prints its end of the cable once it is ready.
for _ in $(seq 100); do
  [[ -s "$LINK_DIR/sim.out" && -e "$PORT" ]] && break
  if ! kill -0 "$SIM_PID" 2>/dev/null; then
    echo "The simulated instrument did not start." >&2
    [[ -n "$SIM_LOG" ]] && cat "$SIM_LOG" >&2
    exit 1
  fi
  sleep 0.1
done
# (At a terminal the simulator talks there itself, and its prompt is waiting.)
[[ -n "$SIM_LOG" ]] && echo "Simulated instrument running (log: $SIM_LOG)"

export VQ3580_EXTRA_PORTS="$PORT${VQ3580_EXTRA_PORTS:+:$VQ3580_EXTRA_PORTS}"
"$BUILD/app/VQ3580V_D" "$@"
