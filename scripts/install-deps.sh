#!/usr/bin/env bash
# Installs the Debian packages Glimora needs, skipping what is there.
#   scripts/install-deps.sh          what building and running it need
#   scripts/install-deps.sh --test   that, and what its tests, fuzzers, benchmarks and
#                                    package check need
set -euo pipefail

# Building and running: the tool-chain, the libraries, the Chinese fonts and Qt's own
# Chinese texts; `file` lets cpack find the programs it packages.
RUN_PACKAGES=(
  build-essential cmake pkg-config ccache file
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev qt6-image-formats-plugins qt6-qpa-plugins
  qt6-translations-l10n
  libgl-dev libxkbcommon-dev
  libvips-dev libvips-tools libpng-dev zlib1g-dev
  # PNG at speed: libdeflate compresses whole pictures, libspng decodes
  libdeflate-dev libspng-dev
  # HEIC (libde265) and AVIF (dav1d, aom) decoding behind libvips' HEIF loader; x265 and aom
  # write the HEIC and AVIF fixtures of the tests and benchmarks
  libheif1 libde265-0 libdav1d6 libaom3 libx265-199
  libmupdf-dev libmujs-dev libgumbo-dev libjbig2dec0-dev libopenjp2-7-dev libjpeg-dev
  libharfbuzz-dev libfreetype-dev
  # colour management: lcms2 converts; libheif reads HEIF/AVIF's colour boxes (nclx or
  # ICC) itself, since libvips keeps its libheif inside a module; xcb reads the screens'
  # profiles from the X11 root window
  liblcms2-dev libheif-dev libxcb1-dev
  # camera RAW files: LibRaw gives their embedded previews, or develops them at half size
  libraw-dev
  # animated AVIF: libavif reads image sequences (libheif 1.15 reads only their first picture)
  libavif-dev
  # FFmpeg's libraries: a video's first frame for its tile, and animated PNG (APNG), whose
  # dispose and blend operations its apng decoder applies; Qt Multimedia plays videos and
  # motion photos through its FFmpeg backend (the plugin ships in libqt6multimedia6, on
  # the same libavcodec)
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev
  qt6-multimedia-dev
  fonts-noto-cjk
)

# Testing: GoogleTest and Google Benchmark; clang and its sanitizer and libFuzzer
# run-times; Xvfb, xdotool and the X tools of the end-to-end tests (xprop gives the
# screen a panel); ImageMagick, libjpeg and MuPDF's tools for fixtures and benchmarks;
# hyperfine; python3, GNU time and procps (pgrep, ps) for the hostile corpus;
# desktop-file-utils and lintian for the menu entry and the package.
TEST_PACKAGES=(
  git
  libgtest-dev libbenchmark-dev
  clang libclang-rt-14-dev
  xvfb xauth x11-apps x11-utils xdotool procps
  imagemagick libjpeg-turbo-progs mupdf-tools hyperfine
  python3 time
  # Pillow, the reference decoder of the PNG benchmark
  python3-pil
  # the colour tests: lcms2's own tools as the reference (transicc), the profiles they
  # embed (colord-data: ProPhoto, Adobe RGB, swapped red and green; icc-profiles-free:
  # Adobe RGB-compatible, sRGB, grey)
  liblcms2-utils colord-data icc-profiles-free
  # the RAW tests write their DNG fixtures with libtiff; the RAW benchmark compares with
  # the previews exiftool takes out of them
  libtiff-dev libimage-exiftool-perl
  # the animation tests' fixtures: img2webp writes animated WebP, avifenc AVIF sequences
  webp libavif-bin
  # the video fixtures of the tests (ffmpeg) and the reference of the video tile
  # benchmark (ffmpegthumbnailer)
  ffmpeg ffmpegthumbnailer
  # the photographs of the README's screenshots (scripts/readme-screenshots.sh)
  mate-backgrounds
  desktop-file-utils lintian
)

packages=("${RUN_PACKAGES[@]}")
case "${1:-}" in
--test) packages+=("${TEST_PACKAGES[@]}") ;;
"") ;;
*) echo "usage: $0 [--test]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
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
