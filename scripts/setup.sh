#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demos need, when missing.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  libeigen3-dev libopencv-dev libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth xdotool imagemagick opencv-doc ffmpeg
  clang libclang-rt-14-dev
  libhwy-dev libcli11-dev libtomlplusplus-dev
  pybind11-dev python3-pybind11 python3-dev python3-numpy python3-pytest
  python3-pip python3-setuptools python3-wheel python3-venv python3-dask python3-distributed
  python3-pandas python3-matplotlib
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-tools
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-ugly gstreamer1.0-libav
  python3-gi gir1.2-gstreamer-1.0 gir1.2-gst-plugins-base-1.0
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
"${sudo_cmd[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q "${missing[@]}"
