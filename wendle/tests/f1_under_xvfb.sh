#!/bin/sh
# F1 on Downloads' CAN page starts Wendle from Mutil_Tool/ beside it: Wendle's window appears on
# the virtual display. Usage: f1_under_xvfb.sh OUT_FOLDER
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
cp "$out"/*.ini "$work/"
mkdir "$work/Mutil_Tool"
cp "$out/Mutil_Tool/Wendle" "$work/Mutil_Tool/"
result=$(xvfb-run -a -s "-screen 0 1400x900x24" sh -c '
  QT_QPA_PLATFORM=xcb "$1/Downloads" & pid=$!
  for i in 1 2 3 4 5 6 7 8 9 10; do
    main=$(xdotool search --name "^Corvane" 2>/dev/null | head -1) && [ -n "$main" ] && break
    sleep 1
  done
  # The tabs sit in a row at the top: clicking along it ends on the last one, the CAN page.
  x=6
  while [ $x -le 400 ]; do xdotool mousemove --window "$main" $x 8 click 1; x=$((x + 12)); done
  sleep 1
  xdotool key F1
  found=""
  for i in 1 2 3 4 5 6 7 8 9 10; do
    found=$(xdotool search --onlyvisible --name "^Wendle\$" 2>/dev/null | head -1) && [ -n "$found" ] && break
    sleep 1
  done
  if [ -n "$found" ]; then
    [ -n "${SHOT:-}" ] && "$2/tests/screen_grab" "$SHOT"
    echo "Wendle window $(xwininfo -id "$found" | grep -E "Width|Height" | tr -s " " | tr "\n" " ")"
    wpid=$(xdotool getwindowpid "$found" 2>/dev/null || true)
    [ -n "$wpid" ] && kill "$wpid"
  fi
  kill "$pid"; wait "$pid" || true' sh "$work" "$out" 2>/dev/null)
echo "$result"
case "$result" in
  *"Wendle window"*) echo "1 passed, 0 failed" ;;
  *) echo "0 passed, 1 failed"; exit 1 ;;
esac
