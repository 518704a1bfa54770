#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Zephyrtune need. Quick when
# everything is there: apt-get runs only for what is missing.
set -euo pipefail

build_packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-dev-tools libqt6dbus6 qt6-qpa-plugins
  libmpv-dev
  fonts-wine
)
test_packages=(
  googletest libgtest-dev libgmock-dev
  xvfb x11-utils x11-xserver-utils xdotool trayer imagemagick
  dbus python3-gi gir1.2-glib-2.0 locales
  icecast2 ffmpeg mpv
  pulseaudio pulseaudio-utils sox libsox-fmt-pulse
)

case "${1:-all}" in
  build) wanted=("${build_packages[@]}") ;;
  all) wanted=("${build_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: $0 [build|all]" >&2; exit 2 ;;
esac

missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "bootstrap: installing ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
if ! "${sudo[@]}" apt-get install -y -qq "${missing[@]}"; then
  echo "bootstrap: could not install: ${missing[*]}" >&2
  exit 1
fi
for p in "${missing[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    echo "bootstrap: package $p is still missing" >&2
    exit 1
  fi
done
