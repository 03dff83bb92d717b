#!/bin/sh
# Downloads opens its main window on a virtual X display: 682 x 365 dialog units of MS Shell
# Dlg 8, that is 1023 x 593 pixels (no window manager, so no frame around it).
# Usage: start_under_xvfb.sh OUT_FOLDER
set -eu
out=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Qt's runtime folder goes with the rest, not into /tmp/runtime-$USER.
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
cp "$out/Downloads" "$work/"
# The libraries its package engine loads from beside it when it starts, as installed.
cp "$out/libPlinthor.so" "$out/libOvxdlDownLoad.so" "$work/"
# As a new user starts it: with the settings files the build put beside the program.
cp "$out"/*.ini "$work/"
grep -q 'DownLoadMode=0' "$work/Config.ini"
result=$(xvfb-run -a -s "-screen 0 1400x900x24" sh -c '
  QT_QPA_PLATFORM=xcb "$1/Downloads" & pid=$!
  # The screen is grabbed until the window shows on it (a loaded machine starts it slowly).
  for i in $(seq 1 40); do
    shot=$("$2/tests/screen_grab" "$1/shot.png")
    case "$shot" in "drawn 1023x593 at "*) break ;; esac
    sleep 1
  done
  echo "$shot"
  kill "$pid"; wait "$pid" || true' sh "$work" "$out" 2>/dev/null)
echo "$result"
test -s "$work/shot.png"
case "$result" in
  *"drawn 1023x593 at "*) echo "1 passed, 0 failed" ;;
  *) echo "0 passed, 1 failed"; exit 1 ;;
esac
