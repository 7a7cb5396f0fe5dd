#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those that are missing.
# Idempotent and non-interactive; safe to run on every build.
#   scripts/deps.sh            build + test packages
#   scripts/deps.sh --dev      also the extra tools of scripts/sanitize.sh (clang for fuzzing)
#   scripts/deps.sh --bench    also the photographs of the enhancement's quality bench
#                              (tests/data/enhance/photos.tsv) and of bench_export_batch --real
#                              (lomiri-wallpapers-16.04), and the floor bench_export_stream
#                              measures against (libvips-tools: `vips copy`), and the peers of the export's
#                              figures (darktable-cli, LibRaw's dcraw_emu), and heif-enc for the HEIC set of
#                              bench/user-waits.sh (libheif-examples); not needed to build or test
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache mold pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libplist-dev libplist++-dev nlohmann-json3-dev
  zlib1g-dev libminizip-dev libssl-dev uuid-dev libboost-dev
  libjpeg62-turbo-dev libpng-dev libtiff-dev libwebp-dev libraw-dev libexiv2-dev liblcms2-dev
  libopenjp2-7-dev libheif-dev libavcodec-dev
  liblcms2-utils
  libopencv-core-dev libopencv-imgproc-dev libopencv-photo-dev libtbb-dev liblensfun-dev libglib2.0-dev
  zip unzip p7zip-full
  libcurl4-openssl-dev libicu-dev
  qt6-base-dev libxcb1-dev libxcb-xfixes0-dev libxcb-shape0-dev qt6-svg-dev qt6-multimedia-dev libgl-dev fonts-inter xvfb xauth
  fonts-noto-core fonts-dejavu
  xdg-utils dbus-daemon dbus-bin xdotool imagemagick x11-utils libx11-dev libxext-dev openbox xfwm4 xfconf
  file diffutils coreutils libimage-exiftool-perl libtiff-tools weston qt6-wayland
  python3 python3-gi gir1.2-glib-2.0 at-spi2-core python3-pyatspi orca
  desktop-file-utils appstream
  locales
)
if [[ "${1:-}" == "--dev" ]]; then
  PACKAGES+=(clang libclang-rt-14-dev)
fi
if [[ "${1:-}" == "--bench" ]]; then
  PACKAGES+=(mate-backgrounds lomiri-wallpapers-16.04 python-matplotlib-data libvips-tools darktable libraw-bin libheif-examples)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
if ((${#missing[@]} == 0)); then
  echo "deps: all ${#PACKAGES[@]} packages present"
else
  echo "deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The locales the tests and a walk run under: a decimal comma (de_DE) and a right-to-left script (ar_EG). Named in
# /etc/locale.gen, so that locale-gen (run again when the locales package is upgraded) keeps them.
wanted=()
for l in de_DE ar_EG; do
  locale -a 2>/dev/null | grep -qx "$l.utf8" || wanted+=("$l")
done
if ((${#wanted[@]} > 0)); then
  echo "deps: generating the locales ${wanted[*]} (UTF-8)"
  for l in "${wanted[@]}"; do
    grep -qx "$l.UTF-8 UTF-8" /etc/locale.gen || echo "$l.UTF-8 UTF-8" | $SUDO tee -a /etc/locale.gen > /dev/null
  done
  $SUDO locale-gen > /dev/null
fi
