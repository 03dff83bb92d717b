#!/bin/sh
# F1 on Downloads' MCU page starts Mutil_Tool/Ostrel, whose window appears on a virtual X display.
# Usage: f1_starts_ostrel.sh OUT_FOLDER
set -eu
out=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Qt's runtime folder goes with the rest, not into /tmp/runtime-$USER.
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
mkdir "$work/Mutil_Tool"
cp "$out/Downloads" "$work/"
# The libraries its package engine loads from beside it when it starts, as installed.
cp "$out/libPlinthor.so" "$out/libOvxdlDownLoad.so" "$work/"
cp "$out"/*.ini "$work/"
cp "$out/Mutil_Tool/Ostrel" "$work/Mutil_Tool/"
result=$(xvfb-run -a -s "-screen 0 1400x900x24" sh -c '
  QT_QPA_PLATFORM=xcb "$1/Downloads" & pid=$!
  main=$(timeout 20 xdotool search --sync --onlyvisible --pid "$pid" 2>/dev/null | head -n 1)
  sleep 1
  # The tabs stand at the top left of the main window: the second one is the MCU page.
  xdotool mousemove --window "$main" 67 10 click 1
  sleep 1
  xdotool key F1
  found=$(timeout 20 xdotool search --sync --onlyvisible --name "^Ostrel\$" 2>/dev/null | head -n 1)
  if [ -n "$found" ]; then
    echo "Ostrel window $(xdotool getwindowname "$found")"
    ostrel=$(xdotool getwindowpid "$found" 2>/dev/null || true)
    "$2/tests/screen_grab" "$1/shot.png" >/dev/null && cp "$1/shot.png" "$3/ostrel_f1.png"
    [ -n "$ostrel" ] && kill "$ostrel"
  fi
  kill "$pid"; wait "$pid" || true' sh "$work" "$out" "$PWD" 2>/dev/null)
echo "$result"
case "$result" in
  *"Ostrel window Ostrel"*) echo "1 passed, 0 failed" ;;
  *) echo "0 passed, 1 failed"; exit 1 ;;
esac
