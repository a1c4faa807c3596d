#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the tool need, when missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-serialport-dev qt6-charts-dev libgl-dev
  libqt6opengl6-dev  # Qt Charts needs its CMake files and Debian's qt6-charts-dev does not pull them in
  libgtest-dev libbenchmark-dev
  clang libclang-rt-14-dev
  fonts-liberation
  xvfb xauth xdotool               # xdotool: the package test opens the installed tool's trend
  poppler-utils                      # pdftotext: the calibration record tests read their PDFs
  dpkg-dev file desktop-file-utils   # the Debian package: dependencies, its test
  strace                             # the command-line tool's test reads what the tool itself opens
  libqt6sql6-sqlite libqt6sql6-psql  # the calibration history: Qt SQL's SQLite and PostgreSQL drivers
  postgresql                         # the history tests start their own PostgreSQL server (initdb, pg_ctl)
  libsodium-dev                      # the calibration history: each row signed with the bench's Ed25519 key
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
