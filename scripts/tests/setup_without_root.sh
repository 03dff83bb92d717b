#!/bin/sh
# scripts/setup run by a user who is not root, with a package missing: without sudo it names the
# missing packages and what it needs, and stops before apt-get; with sudo it installs through it;
# with nothing missing it needs neither. The commands it may call are stand-ins on a PATH of its
# own (id says 1000, apt-get and sudo only record their calls), so nothing is installed.
# Usage: setup_without_root.sh SOURCE_DIR
set -eu
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/scripts/packages" "$work/bin"
cp "$src/scripts/setup" "$work/scripts/setup"
for tool in cat sed tr grep sort dirname dpkg-query; do ln -s "$(command -v "$tool")" "$work/bin/$tool"; done
printf '#!/bin/sh\necho 1000\n' > "$work/bin/id"
printf '#!/bin/sh\necho "apt-get $*" >> "%s/calls"\n' "$work" > "$work/bin/apt-get"
printf '#!/bin/sh\necho "sudo $*" >> "%s/calls"\n' "$work" > "$work/sudo"
chmod +x "$work/bin/"* "$work/sudo"
failed=0
# check NAME PACKAGES WITH_SUDO WANTED_STATUS WANTED_OUTPUT WANTED_CALLS
check() {
  printf '%s\n' $2 > "$work/scripts/packages/test.txt"
  rm -f "$work/calls" "$work/bin/sudo"
  [ "$3" = yes ] && ln -s "$work/sudo" "$work/bin/sudo"
  status=0
  out=$(PATH="$work/bin" "$(command -v bash)" "$work/scripts/setup" 2>&1) || status=$?
  calls=$(cat "$work/calls" 2>/dev/null || true)
  case "$out" in *"$5"*) ok=1 ;; *) ok=0 ;; esac
  if [ "$ok" = 1 ] && [ "$status" = "$4" ] && [ "$calls" = "$6" ]; then
    echo "ok: $1"
  else
    echo "FAILED: $1: status $status, output: $out, calls: $calls"
    failed=$((failed + 1))
  fi
}
absent=suite-setup-test-absent-package
check "no sudo, a package missing" "bash $absent" no 1 \
  "setup: missing packages: $absent
setup: installing them needs root: run scripts/setup as root, or install sudo first" ""
check "sudo, a package missing" "bash $absent" yes 0 "setup: installing $absent" \
  "sudo apt-get update -qq
sudo apt-get install -y -qq --no-install-recommends $absent"
check "no sudo, nothing missing" "bash" no 0 "setup: all 1 packages are installed" ""
echo "$((3 - failed)) passed, $failed failed"
[ "$failed" = 0 ]
