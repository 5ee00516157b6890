#!/usr/bin/env bash
# Runs a command with the services the tests meet: a private D-Bus session bus, an
# X server (Xvfb) and a private sound server with a null sink and a virtual
# microphone: PulseAudio, or PipeWire with QUILL_SOUND_SERVER=pipewire. Everything
# started here is stopped when the command ends.
# Usage: [QUILL_SOUND_SERVER=pulseaudio|pipewire] scripts/test-services.sh COMMAND [ARG...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if [ -z "${QUILL_SERVICES_INNER:-}" ]; then
  export QUILL_SERVICES_INNER=1
  exec dbus-run-session -- "$0" "$@"
fi

run_dir=$(mktemp -d /tmp/quill-services.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  # A sound server that a test restarted has new pids; its start script listed them.
  for f in "$run_dir"/*/pid; do
    [ -f "$f" ] && while read -r p; do kill "$p" 2>/dev/null || true; done <"$f"
  done
  wait 2>/dev/null || true
  rm -rf "$run_dir"
}
trap cleanup EXIT

# X server for the web view and window tests.
for n in $(seq 90 120); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { display=":$n"; break; }
done
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >"$run_dir/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=$display

sound_script=start-pulse.sh
[ "${QUILL_SOUND_SERVER:-pulseaudio}" = pipewire ] && sound_script=start-pipewire.sh
if [ -x "$here/$sound_script" ]; then
  # shellcheck source=/dev/null
  source "$here/$sound_script" "$run_dir"
  # The test log says which server the sound-server tests ran on.
  echo "sound server: $(pactl info 2>/dev/null | sed -n 's/^Server Name: //p')" >&2
fi

"$@"
