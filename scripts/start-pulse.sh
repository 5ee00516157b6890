#!/usr/bin/env bash
# Starts a private PulseAudio daemon for the tests, without a desktop session and
# also as root. Sourced by scripts/test-services.sh with its run folder as $1; the
# caller's `pids` array gets the daemon's pid so its cleanup stops it.
#
# The daemon serves one socket in the run folder and loads nothing from the
# user's or the system's configuration:
#   - "quill_sink", a null sink, is the default sink (what "all system audio" hears);
#   - "virtual_mic", a null sink that test players play into; its monitor is
#     remapped as the source "quill_mic", mono at 44.1 kHz, the default source (the
#     microphone), so a recording shows it took the source's own format.
# Afterwards PULSE_SERVER points every libpulse client (and pactl, pacat, parec) there.
#
# Run by itself (`scripts/start-pulse.sh DIR`) it starts the daemon and prints the
# exports; stop it with `kill $(cat DIR/pulse/pid)`.

pulse_run=${1:?usage: start-pulse.sh RUN_DIR}/pulse
mkdir -p "$pulse_run/runtime" "$pulse_run/state" "$pulse_run/home"
chmod 700 "$pulse_run/runtime"

cat >"$pulse_run/default.pa" <<EOF
.fail
load-module module-native-protocol-unix socket=$pulse_run/native auth-anonymous=1
load-module module-null-sink sink_name=quill_sink format=float32le rate=48000 channels=2 sink_properties=device.description=Quillstead_Test_Output
load-module module-null-sink sink_name=virtual_mic format=float32le rate=48000 channels=2 sink_properties=device.description=Quillstead_Test_Microphone_Feed
load-module module-remap-source source_name=quill_mic master=virtual_mic.monitor format=float32le rate=44100 channels=1 channel_map=mono source_properties=device.description=Quillstead_Test_Microphone
set-default-sink quill_sink
set-default-source quill_mic
EOF

cat >"$pulse_run/daemon.conf" <<EOF
exit-idle-time = -1
flat-volumes = no
default-sample-format = float32le
default-sample-rate = 48000
default-sample-channels = 2
EOF

# pulseaudio refuses to run as root unless it is a system daemon; HOME and the
# runtime folders keep it away from /root and /run/user.
export PULSE_RUNTIME_PATH=$pulse_run/runtime
export PULSE_STATE_PATH=$pulse_run/state
# XDG_CONFIG_HOME stays the caller's (scripts/run.sh gives the app a private one); only
# the daemon gets its own, so it reads nothing from the user's configuration.
export XDG_RUNTIME_DIR=$pulse_run/runtime
export PULSE_CONFIG_PATH=$pulse_run/home/.config/pulse
(
  export HOME=$pulse_run/home PULSE_CONFIG=$pulse_run/daemon.conf
  export XDG_CONFIG_HOME=$pulse_run/home/.config
  exec pulseaudio -n --daemonize=no --system=false --disallow-exit=yes --exit-idle-time=-1 \
    --use-pid-file=no --log-target=file:"$pulse_run/pulse.log" --log-level=notice \
    -F "$pulse_run/default.pa" --realtime=no --high-priority=no \
    >>"$pulse_run/pulse.err" 2>&1
) &
pulse_pid=$!
# Out of the shell's jobs: a test that kills the server to restart it is not reported as
# "Killed" by the shell that runs the tests.
disown "$pulse_pid"
echo "$pulse_pid" >"$pulse_run/pid"
if declare -p pids >/dev/null 2>&1; then
  pids+=("$pulse_pid")
fi

export PULSE_SERVER=unix:$pulse_run/native
unset PULSE_SINK PULSE_SOURCE

for _ in $(seq 1 100); do
  if pactl info >/dev/null 2>&1; then
    break
  fi
  if ! kill -0 "$pulse_pid" 2>/dev/null; then
    break
  fi
  sleep 0.1
done
if ! pactl info >/dev/null 2>&1; then
  echo "start-pulse.sh: the PulseAudio daemon did not answer; its log:" >&2
  cat "$pulse_run/pulse.err" "$pulse_run/pulse.log" >&2 2>/dev/null || true
  unset PULSE_SERVER
else
  echo "PulseAudio ready at $PULSE_SERVER (pid $pulse_pid)" >&2
fi

# How a test stops the daemon and starts it again (see scripts/start-pipewire.sh).
export QUILL_SOUND_SERVER_START=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/start-pulse.sh
export QUILL_SOUND_SERVER_DIR=$1
export QUILL_SOUND_SERVER_PIDS=$pulse_run/pid

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  echo "export PULSE_SERVER=$PULSE_SERVER PULSE_RUNTIME_PATH=$PULSE_RUNTIME_PATH"
fi
