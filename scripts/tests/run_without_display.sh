#!/bin/sh
# scripts/run on a machine without a display: it starts Downloads on a virtual display of its
# own and says which display that is, how to take a screenshot of it and how to stop it; each of
# the three is followed here as an operator would. The setup and build steps are stood in for
# (the build is there), and the program is a stub that reports the display it was given and
# runs until it is stopped.
# Usage: run_without_display.sh SOURCE_DIR
set -eu
src=$1
work=$(mktemp -d)
run=
trap '[ -n "$run" ] && kill "$run" 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/scripts" "$work/build/out"
cp "$src/scripts/run" "$work/scripts/run"
printf '#!/bin/sh\nexit 0\n' > "$work/scripts/setup"
printf '#!/bin/sh\nexit 0\n' > "$work/scripts/build"
printf '#!/bin/sh\necho "Downloads on display $DISPLAY with $QT_QPA_PLATFORM" >&2\nexec sleep 60\n' > "$work/build/out/Downloads"
chmod +x "$work/scripts/"* "$work/build/out/Downloads"
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM bash "$work/scripts/run" > "$work/out.txt" 2>&1 &
run=$!
failed=0
fail() { echo "FAIL: $1"; failed=1; }
# Waits (at most 30 s) until the run has said how to stop the program.
for _ in $(seq 300); do
  grep -q '^run: stop: ' "$work/out.txt" && grep -q '^Downloads on display' "$work/out.txt" && break
  sleep 0.1
done
cat "$work/out.txt"
display=$(sed -n 's/^run: no display here; Downloads runs on the virtual display \(:[0-9]*\) .*/\1/p' "$work/out.txt")
[ -n "$display" ] || fail "no display named"
grep -q "^Downloads on display $display with xcb\$" "$work/out.txt" || fail "the program is not on the display named"

# The screenshot as the run gives it: a PNG of the display.
shot=$(sed -n 's/^run: screenshot: //p' "$work/out.txt")
[ -n "$shot" ] || fail "no screenshot command"
(cd "$work" && sh -c "$shot") || fail "the screenshot command failed: $shot"
[ "$(head -c 4 "$work/downloads.png" 2>/dev/null | od -An -c | tr -d ' ')" = "211PNG" ] || fail "the screenshot is no PNG"

# The stop as the run gives it: the program ends, then the run and its display.
stop=$(sed -n 's/^run: stop: \(kill [0-9]*\).*/\1/p' "$work/out.txt")
[ -n "$stop" ] || fail "no stop command"
sh -c "$stop" || fail "the stop command failed: $stop"
for _ in $(seq 300); do kill -0 "$run" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$run" 2>/dev/null; then fail "the run did not end after the stop"; else run=; fi
number=${display#:}
[ -n "$number" ] && [ -e "/tmp/.X${number}-lock" ] && fail "the display $display is still there"

if [ "$failed" = 0 ]; then echo "1 passed, 0 failed"; else echo "0 passed, 1 failed"; exit 1; fi
