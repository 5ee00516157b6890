#!/usr/bin/env bash
# Starts a private PipeWire for the tests, the way most desktops now run it: the
# PipeWire daemon, WirePlumber as its session manager, and pipewire-pulse serving
# PulseAudio clients. Works without a desktop session and as root. Sourced by
# scripts/test-services.sh (QUILL_SOUND_SERVER=pipewire) with its run folder as $1,
# inside the private D-Bus session that script already runs in; the caller's `pids`
# array gets the daemons' pids so its cleanup stops them.
#
# The same sinks and sources as scripts/start-pulse.sh, by the same names:
#   - "quill_sink", a null sink at 48 kHz stereo, the default sink;
#   - "virtual_mic", a null sink that test players play into;
#   - "quill_mic", mono at 44.1 kHz fed from virtual_mic's monitor, the default
#     source, so a recording shows it took the source's own format. It is a loopback
#     declared at 44.1 kHz on both of its sides: pipewire-pulse's own
#     module-remap-source reports 48 kHz mono whatever rate it is asked for, and a
#     loopback whose two sides differ in rate stops delivering as soon as its feed
#     carries sound (PipeWire 0.3.65).
# Afterwards PULSE_SERVER points every libpulse client (and pactl, pacat, parec) at
# pipewire-pulse's socket.
#
# Why the environment looks like this:
#   - XDG_RUNTIME_DIR and PIPEWIRE_RUNTIME_DIR: PipeWire puts its socket there and
#     refuses to start without one; as root without a login there is no /run/user/0.
#   - HOME, XDG_CONFIG_HOME, XDG_STATE_HOME (for the daemons only; the caller keeps its
#     own): keep the user's configuration and WirePlumber's remembered defaults and
#     volumes out, and ours out of theirs.
#   - Every configuration file is ours and given by absolute path (-c for the two
#     PipeWire processes, WIREPLUMBER_CONFIG_DIR for WirePlumber, which then reads
#     nothing else), so files under /etc cannot change what the tests meet.
#   - WirePlumber runs its main and policy parts only: no bluetooth part (it wants
#     logind and BlueZ on the system bus, which a CI machine does not have) and no
#     ALSA, V4L2 or libcamera monitors (no devices; the null sinks stand in for them).
#   - No realtime module: nothing here needs realtime priority, and asking for it in
#     a container only logs failures.
#
# Run by itself (`scripts/start-pipewire.sh DIR`) it starts the daemons, prints the
# exports and returns; DIR/pipewire/pid lists the three pids (pipewire-pulse first),
# which is also how a test stops them and starts them again.

pw_run=${1:?usage: start-pipewire.sh RUN_DIR}/pipewire
mkdir -p "$pw_run/runtime" "$pw_run/state" "$pw_run/home/.config" \
  "$pw_run/wireplumber/main.lua.d" "$pw_run/wireplumber/policy.lua.d"
chmod 700 "$pw_run/runtime"

cat >"$pw_run/pipewire.conf" <<EOF
context.properties = {
    core.daemon = true
    core.name = pipewire-0
    default.clock.rate = 48000
    default.clock.allowed-rates = [ 48000 ]
}
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.* = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-spa-node-factory }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-access }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
    { name = libpipewire-module-session-manager }
    { name = libpipewire-module-loopback
        args = {
            node.description = "Quillstead_Test_Microphone"
            capture.props = {
                node.name = "quill_mic_feed"
                target.object = "virtual_mic"
                stream.capture.sink = true
                node.passive = true
                audio.rate = 44100
                audio.channels = 1
                audio.position = [ MONO ]
            }
            playback.props = {
                node.name = "quill_mic"
                node.description = "Quillstead_Test_Microphone"
                media.class = "Audio/Source"
                audio.rate = 44100
                audio.channels = 1
                audio.position = [ MONO ]
            }
        }
    }
]
context.objects = [
    { factory = spa-node-factory
        args = {
            factory.name = support.node.driver
            node.name = Dummy-Driver
            node.group = pipewire.dummy
            priority.driver = 20000
        }
    }
    { factory = spa-node-factory
        args = {
            factory.name = support.node.driver
            node.name = Freewheel-Driver
            priority.driver = 19000
            node.group = pipewire.freewheel
            node.freewheel = true
        }
    }
    { factory = adapter
        args = {
            factory.name = support.null-audio-sink
            node.name = "quill_sink"
            node.description = "Quillstead_Test_Output"
            media.class = "Audio/Sink"
            audio.rate = 48000
            audio.channels = 2
            audio.position = [ FL FR ]
            object.linger = true
        }
    }
    { factory = adapter
        args = {
            factory.name = support.null-audio-sink
            node.name = "virtual_mic"
            node.description = "Quillstead_Test_Microphone_Feed"
            media.class = "Audio/Sink"
            audio.rate = 48000
            audio.channels = 2
            audio.position = [ FL FR ]
            object.linger = true
        }
    }
]
EOF

cat >"$pw_run/pipewire-pulse.conf" <<EOF
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.* = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-protocol-pulse }
]
pulse.properties = {
    server.address = [ "unix:$pw_run/native" ]
}
EOF

cat >"$pw_run/wireplumber/wireplumber.conf" <<EOF
context.properties = {
    log.level = 2
    wireplumber.script-engine = lua-scripting
}
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.* = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-client-device }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-session-manager }
]
wireplumber.components = [
    { name = libwireplumber-module-lua-scripting, type = module }
    { name = main.lua, type = config/lua }
    { name = policy.lua, type = config/lua }
]
EOF
wp_share=/usr/share/wireplumber
for f in 00-functions.lua 20-default-access.lua 40-device-defaults.lua 40-stream-defaults.lua \
  50-default-access-config.lua; do
  cp "$wp_share/main.lua.d/$f" "$pw_run/wireplumber/main.lua.d/"
done
cp "$wp_share"/policy.lua.d/*.lua "$pw_run/wireplumber/policy.lua.d/"
cat >"$pw_run/wireplumber/main.lua.d/90-enable.lua" <<EOF
load_module("metadata")
default_access.enable()
device_defaults.enable()
stream_defaults.enable()
load_script("intended-roles.lua")
EOF

export XDG_RUNTIME_DIR=$pw_run/runtime
export PIPEWIRE_RUNTIME_DIR=$pw_run/runtime
export WIREPLUMBER_CONFIG_DIR=$pw_run/wireplumber
unset PIPEWIRE_REMOTE PIPEWIRE_CONFIG_DIR PIPEWIRE_CONFIG_NAME PULSE_RUNTIME_PATH

# Each daemon logs to its own file in the run folder.
pw_start() {
  local log=$1
  shift
  (
    # The daemons' own configuration and state homes; the caller keeps its own.
    export HOME=$pw_run/home XDG_CONFIG_HOME=$pw_run/home/.config XDG_STATE_HOME=$pw_run/state
    exec "$@" >>"$pw_run/$log.log" 2>&1
  ) &
  # Out of the shell's jobs: a test that kills the server to restart it is not reported
  # as "Killed" by the shell that runs the tests.
  disown "$!"
}
export PULSE_SERVER=unix:$pw_run/native
unset PULSE_SINK PULSE_SOURCE

# Each question is bounded: a server that has not finished starting can take a
# connection and not answer it, and pactl alone would wait for it for half a minute.
pw_pactl() { timeout 5 pactl "$@"; }

# True once WirePlumber has written our sink and microphone as the defaults it chose. The
# server's own answer is no proof of that: until then pipewire-pulse names the source of
# highest priority, which is our microphone too, and a default that a test sets later only
# takes effect once WirePlumber's policy runs.
pw_defaults_chosen() {
  local chosen
  chosen=$(timeout 5 pw-metadata -n default 0 2>/dev/null) || return 1
  grep -q "key:'default.audio.sink' value:'{ *\"name\": *\"quill_sink\" *}'" <<<"$chosen" &&
    grep -q "key:'default.audio.source' value:'{ *\"name\": *\"quill_mic\" *}'" <<<"$chosen"
}

# Starts the three daemons and waits up to $1 seconds for them to serve. Ready once
# WirePlumber has made our sink and microphone the defaults; until it has run its policy
# the server answers with placeholders instead.
pw_launch() {
  # A daemon that was killed (a test's restart, or an attempt that never served) leaves
  # its sockets behind. The wait for the core's socket must not take the dead one for
  # the new, or WirePlumber and pipewire-pulse start before the core listens.
  rm -f "$pw_run/runtime/pipewire-0" "$pw_run/runtime/pipewire-0.lock" \
    "$pw_run/runtime/pipewire-0-manager" "$pw_run/runtime/pipewire-0-manager.lock"
  # PipeWire first: WirePlumber and pipewire-pulse connect to its socket when they start.
  pw_start pipewire pipewire -c "$pw_run/pipewire.conf"
  pw_core_pid=$!
  local until=$((SECONDS + 60))
  while [ "$SECONDS" -lt "$until" ]; do
    [ -S "$pw_run/runtime/pipewire-0" ] && break
    kill -0 "$pw_core_pid" 2>/dev/null || break
    sleep 0.05
  done
  pw_start wireplumber wireplumber
  pw_wp_pid=$!
  pw_start pipewire-pulse pipewire -c "$pw_run/pipewire-pulse.conf"
  pw_pulse_pid=$!
  printf '%s\n' "$pw_pulse_pid" "$pw_wp_pid" "$pw_core_pid" >"$pw_run/pid"
  if declare -p pids >/dev/null 2>&1; then
    pids+=("$pw_pulse_pid" "$pw_wp_pid" "$pw_core_pid")
  fi
  until=$((SECONDS + $1))
  while [ "$SECONDS" -lt "$until" ]; do
    if pw_pactl info >/dev/null 2>&1 && pw_pactl set-default-sink quill_sink 2>/dev/null &&
      pw_pactl set-default-source quill_mic 2>/dev/null &&
      pw_pactl info 2>/dev/null | grep -q '^Default Source: quill_mic$' && pw_defaults_chosen; then
      return 0
    fi
    kill -0 "$pw_pulse_pid" 2>/dev/null && kill -0 "$pw_wp_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# PipeWire 0.3.65 now and then starts without ever serving (WirePlumber's policy leaves
# nodes "pending" and pipewire-pulse takes connections it never answers), more often on a
# loaded machine. As a session's service manager would, stop it and start it again.
pw_ready=
for pw_attempt in 1 2 3; do
  if pw_launch 45; then
    pw_ready=1
    break
  fi
  echo "start-pipewire.sh: attempt $pw_attempt: PipeWire did not serve within 45 s; starting it again" >&2
  kill -9 "$pw_pulse_pid" "$pw_wp_pid" "$pw_core_pid" 2>/dev/null
  pw_gone_by=$((SECONDS + 10))
  while [ "$SECONDS" -lt "$pw_gone_by" ] && { kill -0 "$pw_pulse_pid" || kill -0 "$pw_wp_pid" ||
    kill -0 "$pw_core_pid"; } 2>/dev/null; do
    sleep 0.05
  done
done
if [ -z "$pw_ready" ]; then
  echo "start-pipewire.sh: PipeWire did not answer; its logs:" >&2
  cat "$pw_run"/*.log >&2 2>/dev/null || true
  unset PULSE_SERVER
else
  echo "PipeWire ready at $PULSE_SERVER (pids $pw_pulse_pid $pw_wp_pid $pw_core_pid)" >&2
fi

export QUILL_SOUND_SERVER_START=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/start-pipewire.sh
export QUILL_SOUND_SERVER_DIR=$1
export QUILL_SOUND_SERVER_PIDS=$pw_run/pid

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  echo "export PULSE_SERVER=$PULSE_SERVER"
fi
