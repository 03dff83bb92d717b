#!/bin/sh
# scripts/run on a machine without a display: it says so and starts Downloads under xvfb-run.
# The setup and build steps are stood in for (the build is there), and the program is a stub
# that reports the display it was given.
# Usage: run_without_display.sh SOURCE_DIR
set -eu
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/scripts" "$work/build/out"
cp "$src/scripts/run" "$work/scripts/run"
printf '#!/bin/sh\nexit 0\n' > "$work/scripts/setup"
printf '#!/bin/sh\nexit 0\n' > "$work/scripts/build"
printf '#!/bin/sh\necho "Downloads on display $DISPLAY with $QT_QPA_PLATFORM"\n' > "$work/build/out/Downloads"
chmod +x "$work/scripts/"* "$work/build/out/Downloads"
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM bash "$work/scripts/run" 2>&1)
echo "$out"
case "$out" in
  *"no display here; starting Downloads on a virtual display"*"Downloads on display :"*" with xcb"*)
    echo "1 passed, 0 failed" ;;
  *) echo "0 passed, 1 failed"; exit 1 ;;
esac
