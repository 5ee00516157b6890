#!/usr/bin/env bash
# Installs what is needed, builds, and starts the notes server on standard input and
# output, as an AI client would start it. Arguments go to velto-mcp (default: --client cli).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILL_BUILD_DIR:-$root/build}
"$root/scripts/install-deps.sh" >&2
"$root/scripts/build.sh" >&2
[ $# -gt 0 ] || set -- --client cli
exec "$build/VeltoMCP/velto-mcp" "$@"
