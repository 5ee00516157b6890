#!/usr/bin/env bash
# Configures and builds into ./build (or $QUILL_BUILD_DIR). Extra arguments go to cmake.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILL_BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -DQUILLSTEAD_WERROR=ON "$@" >/dev/null
cmake --build "$build" -j "$(nproc)"
