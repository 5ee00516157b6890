#!/usr/bin/env bash
# Configures and builds into ./build (or $QUILL_BUILD_DIR). Extra arguments go to cmake.
# QUILL_BUILD_TARGETS names the targets to build (all of them when unset). scripts/run.sh and
# scripts/test.sh both come through here, so they configure alike and the second builds only what
# the first did not.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILL_BUILD_DIR:-$root/build}
generator=()
# Ninja starts compiling a target's files while the libraries it links are still being linked;
# a folder configured before keeps its generator.
if [ ! -f "$build/CMakeCache.txt" ] && command -v ninja >/dev/null 2>&1; then
  generator=(-G Ninja)
fi
cmake -S "$root" -B "$build" "${generator[@]}" -DQUILLSTEAD_WERROR=ON "$@" >/dev/null
targets=()
for t in ${QUILL_BUILD_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$build" -j "$(nproc)" "${targets[@]}"
