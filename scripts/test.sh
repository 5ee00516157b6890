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
# A failure in the first pass still leaves the second to run, so one run shows every failure.
status=0
"$root/scripts/test-services.sh" ctest --output-on-failure -j "$(nproc)" --timeout 600 || status=$?
# The sound-server tests once more on PipeWire (with WirePlumber and pipewire-pulse),
# what most desktops run.
QUILL_SOUND_SERVER=pipewire "$root/scripts/test-services.sh" \
  ctest --output-on-failure -L sound-server --timeout 600 || status=$?
exit "$status"
