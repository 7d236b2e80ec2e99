#!/usr/bin/env bash
# Installs every Debian package Glimora needs to build, run and test, skipping what is there.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config git ccache
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev qt6-image-formats-plugins qt6-qpa-plugins
  qt6-translations-l10n
  libgl-dev libxkbcommon-dev
  libvips-dev libvips-tools libpng-dev zlib1g-dev
  # HEIC (libde265) and AVIF (dav1d, aom) decoding behind libvips' HEIF loader; x265 and aom
  # write the HEIC and AVIF fixtures of the tests and benchmarks
  libheif1 libde265-0 libdav1d6 libaom3 libx265-199
  libmupdf-dev libmujs-dev libgumbo-dev libjbig2dec0-dev libopenjp2-7-dev libjpeg-dev
  libharfbuzz-dev libfreetype-dev
  libgtest-dev libbenchmark-dev
  clang libclang-rt-14-dev
  fonts-noto-cjk
  xvfb xauth x11-apps xdotool imagemagick libjpeg-turbo-progs hyperfine mupdf-tools desktop-file-utils
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install-deps: installing ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
