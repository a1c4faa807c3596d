#!/usr/bin/env bash
# Builds the Debian package of a configured and built tree and checks it as a user would get
# it: control fields, the dependencies read from the programs, the files it installs, and the
# installed programs running from a scratch root. Usage: check_package.sh BUILD_DIR
set -euo pipefail
BUILD="$1"

SCRATCH="$(mktemp -d "${TMPDIR:-/tmp}/vq3580-package.XXXXXX")"
cleanup() {
  [[ -n "${TOOL_PID:-}" ]] && kill "$TOOL_PID" 2>/dev/null || true
  chmod -R u+w "$SCRATCH" 2>/dev/null || true
  rm -rf "$SCRATCH"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# --- build the package (the same as `cmake --build BUILD --target package`) -----------------
if ! cpack --config "$BUILD/CPackConfig.cmake" -B "$SCRATCH/out" >"$SCRATCH/cpack.log" 2>&1; then
  cat "$SCRATCH/cpack.log" >&2
  fail "cpack could not build the package"
fi
shopt -s nullglob
debs=("$SCRATCH"/out/*.deb)
((${#debs[@]} == 1)) || fail "expected one .deb, found ${#debs[@]}"
DEB="${debs[0]}"
echo "package: $(basename "$DEB")"

# --- control data --------------------------------------------------------------------------
field() { dpkg-deb --field "$DEB" "$1"; }
[[ "$(field Package)" == vq3580-tool ]] || fail "package name: $(field Package)"
[[ "$(field Architecture)" == "$(dpkg --print-architecture)" ]] || fail "architecture: $(field Architecture)"
[[ -n "$(field Version)" && -n "$(field Maintainer)" && -n "$(field Description)" ]] || fail "control fields missing"
DEPENDS="$(field Depends)"
echo "depends: $DEPENDS"
# The package names, without versions or alternatives' bars.
tr ',|' '\n\n' <<<"$DEPENDS" | sed 's/(.*//; s/[[:space:]]//g' | sort -u >"$SCRATCH/depends"
# Qt SQL's database drivers are plugins (the calibration history), named by hand.
for lib in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libqt6serialport6 libqt6charts6 libqt6sql6 \
  libqt6sql6-sqlite libqt6sql6-psql; do
  grep -qxF "$lib" "$SCRATCH/depends" || fail "Depends lacks $lib"
done

# --- contents ------------------------------------------------------------------------------
dpkg-deb --contents "$DEB" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./|/|' | sort >"$SCRATCH/files"
cat "$SCRATCH/files"
for f in /usr/bin/VQ3580V_D /usr/bin/vq3580-cli /usr/bin/vq3580-sim /usr/bin/mb-demo \
  /usr/share/applications/vq3580-tool.desktop \
  /usr/share/icons/hicolor/48x48/apps/vq3580-tool.png \
  /usr/share/icons/hicolor/128x128/apps/vq3580-tool.png \
  /usr/share/icons/hicolor/256x256/apps/vq3580-tool.png \
  /usr/share/doc/vq3580-tool/README.md \
  /usr/share/vq3580-tool/profiles/generic-scpi-calibrator.profile \
  /usr/share/vq3580-tool/profiles/generic-scpi-meter.profile \
  /usr/share/vq3580-tool/profiles/generic-scpi-sensor.profile; do
  grep -qx "$f" "$SCRATCH/files" || fail "$f is not in the package"
done
# The trend's module (Qt Charts), which the tool loads when the trend is first opened: in the
# package's own folder under the library folder.
TREND_MODULE_RE='^/usr/lib/([a-z0-9_]+-linux-gnu[a-z0-9_]*/)?vq3580-tool/vq3580-trend\.so$'
trend_module="$(grep -E "$TREND_MODULE_RE" "$SCRATCH/files" || true)"
[[ -n "$trend_module" ]] || fail "the trend module is not in the package"
# Programs, that module and shared data only: no test programs, libraries, headers or build
# leftovers.
if grep -Ev '^/usr/(bin/[^/]+|share/(applications|icons|doc)/.+|share/vq3580-tool/profiles/[^/]+\.profile)$' "$SCRATCH/files" | grep -Ev "$TREND_MODULE_RE"; then
  fail "unexpected files (above)"
fi
if grep -Ei '(test|bench|fuzz)[^/]*$|\.(a|so|h)$' "$SCRATCH/files" | grep -Ev "$TREND_MODULE_RE"; then
  fail "test, benchmark or library files installed (above)"
fi

# --- unpacked into a scratch root ----------------------------------------------------------
ROOT="$SCRATCH/root"
dpkg-deb --extract "$DEB" "$ROOT"
for prog in VQ3580V_D vq3580-cli vq3580-sim mb-demo; do
  bin="$ROOT/usr/bin/$prog"
  [[ -x "$bin" ]] || fail "$prog is not executable"
  if ldd "$bin" | grep -q 'not found'; then
    ldd "$bin" >&2
    fail "$prog needs a library that is not installed"
  fi
done
if ldd "$ROOT$trend_module" | grep -q 'not found'; then
  ldd "$ROOT$trend_module" >&2
  fail "the trend module needs a library that is not installed"
fi
# The tool itself starts without Qt Charts and the OpenGL libraries that come with it.
if ldd "$ROOT/usr/bin/VQ3580V_D" | grep -E 'libQt6(Charts|OpenGL)'; then
  fail "VQ3580V_D links Qt Charts or Qt OpenGL (above): they belong to the trend module"
fi
desktop="$ROOT/usr/share/applications/vq3580-tool.desktop"
desktop-file-validate "$desktop" || fail "the desktop entry is not valid"
exec_prog="$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")"
[[ -x "$ROOT/usr/bin/$exec_prog" ]] || fail "the desktop entry starts $exec_prog, which is not installed"
icon="$(sed -n 's/^Icon=//p' "$desktop")"
for size in 48 128 256; do
  png="$ROOT/usr/share/icons/hicolor/${size}x${size}/apps/$icon.png"
  file "$png" | grep -q "PNG image data, $size x $size" || fail "icon $png: $(file -b "$png")"
done

# The installed programs run. Leaks are the other tests' business; these runs check start-up.
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1"
"$ROOT/usr/bin/vq3580-sim" --help >"$SCRATCH/sim-help" 2>&1 || fail "vq3580-sim --help: $(cat "$SCRATCH/sim-help")"
grep -q -- '--link' "$SCRATCH/sim-help" || fail "vq3580-sim --help says nothing of --link"
"$ROOT/usr/bin/vq3580-cli" --help >"$SCRATCH/cli-help" 2>&1 || fail "vq3580-cli --help: $(cat "$SCRATCH/cli-help")"
grep -q -- 'write-settings' "$SCRATCH/cli-help" || fail "vq3580-cli --help says nothing of write-settings"
# The history through the installed program and Qt's SQLite driver: an empty file made a history
# and verified.
HISTORY_DIR="$SCRATCH/history"
mkdir -p "$HISTORY_DIR"
: >"$HISTORY_DIR/history.sqlite"
env XDG_DATA_HOME="$HISTORY_DIR" "$ROOT/usr/bin/vq3580-cli" history --database "$HISTORY_DIR/history.sqlite" --verify \
  >"$SCRATCH/history.log" 2>&1 || fail "vq3580-cli history --verify: $(cat "$SCRATCH/history.log")"
grep -q '^history verified: 0 rows' "$SCRATCH/history.log" || fail "vq3580-cli history: $(cat "$SCRATCH/history.log")"
timeout 120 "$ROOT/usr/bin/mb-demo" --quit-after 1000 >"$SCRATCH/demo.log" 2>&1 \
  || fail "mb-demo did not run: $(cat "$SCRATCH/demo.log")"

# The tool installed read-only keeps its INI in the user's configuration folder. Root may
# write anywhere, so as root the tool runs as an ordinary user (nobody).
chmod -R a-w "$ROOT/usr"
HOME_DIR="$SCRATCH/home"
mkdir -p "$HOME_DIR"
chmod 755 "$SCRATCH"
run_as=()
if [[ $(id -u) -eq 0 ]]; then
  chown 65534:65534 "$HOME_DIR"
  run_as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
"${run_as[@]}" env HOME="$HOME_DIR" XDG_CONFIG_HOME="$HOME_DIR/.config" XDG_RUNTIME_DIR= \
  "$ROOT/usr/bin/VQ3580V_D" >"$SCRATCH/tool.log" 2>&1 &
TOOL_PID=$!
# SIGTERM closes the window the normal way (INI written) once the tool has its handler; until
# then it would just end the process. The handler shows in the caught-signal mask.
sigterm_caught() {
  local mask
  mask="$(awk '/^SigCgt:/ { print $2 }' "/proc/$TOOL_PID/status" 2>/dev/null)" || return 1
  [[ -n "$mask" ]] && (((0x$mask >> 14) & 1))
}
for _ in $(seq 600); do
  sigterm_caught && break
  kill -0 "$TOOL_PID" 2>/dev/null || break
  sleep 0.1
done
sigterm_caught || fail "the tool did not start: $(cat "$SCRATCH/tool.log")"
if grep -E 'libQt6(Charts|OpenGL)' "/proc/$TOOL_PID/maps"; then
  fail "the started tool has Qt Charts or Qt OpenGL loaded (above) before the trend was opened"
fi
kill -TERM "$TOOL_PID"
status=0
wait "$TOOL_PID" || status=$?
TOOL_PID=
((status == 0)) || fail "the tool ended with status $status: $(cat "$SCRATCH/tool.log")"
inis=()
while IFS= read -r f; do inis+=("$f"); done < <(find "$HOME_DIR/.config" -name 'VQ3580V_D.ini' 2>/dev/null)
((${#inis[@]} == 1)) || fail "expected one INI in the user's configuration folder, found ${#inis[@]}: $(cat "$SCRATCH/tool.log")"
grep -q '^\[Com\]' "${inis[0]}" && grep -q '^GsSelectedLanguage=' "${inis[0]}" \
  || fail "the INI lacks its entries: $(cat "${inis[0]}")"
echo "INI: ${inis[0]#"$HOME_DIR"/}"
[[ -z "$(find "$ROOT" -name '*.ini')" ]] || fail "an INI was written into the installed tree"

# View > Trend in the installed tool finds the installed module and opens the trend window (on a
# virtual X display, keys as a user presses them; the first start is in Hungarian: Nézet > Trend).
TREND_HOME="$SCRATCH/trend-home"
mkdir -p "$TREND_HOME"
chmod 755 "$SCRATCH"
[[ $(id -u) -eq 0 ]] && chown 65534:65534 "$TREND_HOME"
cat >"$SCRATCH/open-trend.sh" <<'EOS'
#!/usr/bin/env bash
# open-trend.sh TOOL: starts TOOL, opens its trend, prints the trend window's title.
"$1" >"$2" 2>&1 &
tool=$!
trap 'kill $tool 2>/dev/null' EXIT
main="$(timeout 60 xdotool search --sync --onlyvisible --name 'VQ3580 V' | head -n 1)"
[[ -n "$main" ]] || exit 1
xdotool windowfocus --sync "$main"
for _ in 1 2 3; do
  xdotool key --window "$main" alt+n t
  trend="$(timeout 10 xdotool search --sync --onlyvisible --name '^Trend - VQ3580$' | head -n 1)"
  [[ -n "$trend" ]] && break
done
[[ -n "$trend" ]] && xdotool getwindowname "$trend"
EOS
chmod 755 "$SCRATCH/open-trend.sh"
unset QT_QPA_PLATFORM
title="$("${run_as[@]}" env HOME="$TREND_HOME" XDG_CONFIG_HOME="$TREND_HOME/.config" XDG_RUNTIME_DIR= \
  xvfb-run -a "$SCRATCH/open-trend.sh" "$ROOT/usr/bin/VQ3580V_D" "$TREND_HOME/trend.log" 2>&1)" || true
[[ "$title" == "Trend - VQ3580" ]] || fail "View > Trend did not open the trend: ${title:-no window} $(cat "$TREND_HOME/trend.log" 2>/dev/null)"
echo "trend: opened from $trend_module"
echo "package ok"
