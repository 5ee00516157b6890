#!/usr/bin/env bash
# Installs what is needed, builds, and starts the Quillstead app on this desktop. Arguments go to
# quillstead. On a machine without a display, it shows the app at work instead: under private
# services (D-Bus, Xvfb, PulseAudio) a quiet test launch records 5 seconds into a new meeting
# folder of a private data home, quits, and the run's result file is printed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILL_BUILD_DIR:-$root/build}
"$root/scripts/install-deps.sh" >&2
# The app, the notes server and the icons that an install copies; the tests come with scripts/test.sh.
QUILL_BUILD_TARGETS="quillstead velto-mcp quill_icons" "$root/scripts/build.sh" >&2
app="$build/Quillstead/shell/quillstead"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$app" "$@"
fi

echo "No display here: recording 5 seconds under private services instead." >&2
demo=$(mktemp -d /tmp/quillstead-demo.XXXXXX)
export XDG_DATA_HOME="$demo/data" XDG_CONFIG_HOME="$demo/config"
"$root/scripts/test-services.sh" bash -c '
  # Something to hear on both tracks: a tone into the speakers and one into the microphone.
  pacat --playback --raw --format=s16le --rate=48000 --channels=1 --device=quill_sink \
    < <(sox -n -t raw -r 48000 -e signed -b 16 -c 1 - synth 30 sine 440 2>/dev/null) &
  pacat --playback --raw --format=s16le --rate=48000 --channels=1 --device=virtual_mic \
    < <(sox -n -t raw -r 48000 -e signed -b 16 -c 1 - synth 30 sine 660 2>/dev/null) &
  "$0" "$@" --record 5
  kill %1 %2 2>/dev/null || true' "$app" "$@"
echo "--- $XDG_DATA_HOME/Quillstead/last-run.txt" >&2
cat "$XDG_DATA_HOME/Quillstead/last-run.txt"
