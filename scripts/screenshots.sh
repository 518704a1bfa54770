#!/usr/bin/env bash
# Makes docs/banner.png and docs/compact.png: each build under Xvfb with an XEmbed tray, its
# window brought up through the tray menu's "Show Main Windows".
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh all
cmake --preset default >/dev/null
cmake --build --preset default --target zephyrtune zephyrtune-compact >/dev/null

scratch=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

display=:$(( 90 + RANDOM % 400 ))
Xvfb "$display" -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=$display
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
mkdir -m 700 "$scratch/runtime"
export XDG_RUNTIME_DIR=$scratch/runtime HOME=$scratch QT_QPA_PLATFORM=xcb
unset DBUS_SESSION_BUS_ADDRESS
xsetroot -solid '#3a6ea5'
trayer --edge bottom --align right --widthtype pixel --width 120 --heighttype pixel --height 32 \
  --SetDockType true --transparent false >/dev/null 2>&1 &
pids+=($!)
sleep 1

first_window() {  # xdotool search arguments...; waits up to 10 s for a visible window
  local id=""
  for _ in $(seq 100); do
    id=$(xdotool search --onlyvisible "$@" 2>/dev/null | head -n1 || true)
    [ -n "$id" ] && break
    sleep 0.1
  done
  echo "$id"
}

shoot() {  # build-name output
  cp "build/default/forms/$1" "$scratch/$1"
  cp resources/RadioChannels.ini "$scratch/RadioChannels.ini"
  "$scratch/$1" >/dev/null 2>&1 &
  local app=$!
  pids+=($app)
  local icon
  icon=$(first_window --classname "$1")
  [ -n "$icon" ] || { echo "screenshots: no tray icon for $1" >&2; exit 1; }
  eval "$(xdotool getwindowgeometry --shell "$icon")"
  xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 3
  sleep 0.5
  xdotool key Up Up Up Return   # "Show Main Windows", third from the end
  local window
  window=$(first_window --name '^\.\.:: Zephyrtune ::\.\.$')
  [ -n "$window" ] || { echo "screenshots: the window of $1 did not show" >&2; exit 1; }
  sleep 1
  import -window "$window" "$2"
  kill "$app"
  wait "$app" 2>/dev/null || true
}

mkdir -p docs
shoot zephyrtune docs/banner.png
shoot zephyrtune-compact docs/compact.png
echo "screenshots: docs/banner.png docs/compact.png"
