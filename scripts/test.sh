#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test (unit, integration, ui).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILL_BUILD_DIR:-$root/build}
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
if [ -f "$root/tests/VeltoMCP/clients/package-lock.json" ]; then
  (cd "$root/tests/VeltoMCP/clients" && npm ci --no-audit --no-fund --loglevel=error)
fi
cd "$build"
# Two passes at the same time, each under its own private services (bus, display, accessibility
# bus, sound server): every test on PulseAudio, and the sound-server tests once more on PipeWire
# (with WirePlumber and pipewire-pulse), what most desktops run. The PulseAudio pass prints as it
# goes; the PipeWire pass writes its log and it is printed after. A failure in one still leaves
# the other to finish, so one run shows every failure, and the command fails at the end.
logs=$build/test-logs
mkdir -p "$logs"
# The tests that need a display or sound server to themselves run one at a time on each set of
# services, so each pass spreads them over several sets (QUILL_SERVICE_SETS).
QUILL_SOUND_SERVER=pipewire QUILL_SERVICE_SETS=${QUILL_PIPEWIRE_SETS:-2} "$root/scripts/test-services.sh" \
  ctest --output-on-failure -L sound-server -j 4 --timeout 600 >"$logs/pipewire-pass.txt" 2>&1 &
pipewire_pass=$!
status=0
QUILL_SERVICE_SETS=${QUILL_SERVICE_SETS:-4} "$root/scripts/test-services.sh" \
  ctest --output-on-failure -j "$(nproc)" --timeout 600 || status=$?
pipewire_status=0
wait "$pipewire_pass" || pipewire_status=$?
echo
echo "=== The sound-server tests on PipeWire ($logs/pipewire-pass.txt) ==="
cat "$logs/pipewire-pass.txt"
[ "$pipewire_status" -eq 0 ] || status=$pipewire_status
exit "$status"
