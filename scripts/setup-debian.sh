#!/bin/sh
# Installs the Debian packages that building, running and testing Merivel
# need. Only what is missing is installed; `apt-get update` runs first
# whenever something is. Needs root (or sudo) when anything is missing.
set -eu

PACKAGES="
  cmake g++ make pkg-config
  python3.11 python3-dev
  pybind11-dev libeigen3-dev libgtest-dev
  python3-numpy python3-pandas python3-scipy python3-sklearn python3-matplotlib
  python3-pytest python3-pytest-xdist python3-pil
  fonts-dejavu-core
  chromium
"

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

if [ -z "$missing" ]; then
  echo "Debian packages: all present."
  exit 0
fi

echo "Debian packages to install:$missing"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
# shellcheck disable=SC2086
$SUDO apt-get install -y --no-install-recommends $missing
