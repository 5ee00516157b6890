#!/usr/bin/env bash
# Runs a command with the services the tests meet: a private D-Bus session bus, an
# X server (Xvfb) and a private sound server with a null sink and a virtual
# microphone: PulseAudio, or PipeWire with QUILL_SOUND_SERVER=pipewire. Everything
# started here is stopped when the command ends.
#
# With QUILL_SERVICE_SETS=N (N > 1) and a `ctest` command, N sets of these services run side
# by side, each with its own session bus, accessibility bus, display and sound server, and the
# tests that need a display or sound server to themselves (the locks) spread over them: CTest
# hands each such test one whole set (a resource group, from the resource file written here)
# and the test binary takes up that set's environment as it starts
# (tests/support/TestServices.cpp). Set 0 is the one every other test and the command see.
# Usage: [QUILL_SOUND_SERVER=pulseaudio|pipewire] [QUILL_SERVICE_SETS=N]
#        scripts/test-services.sh COMMAND [ARG...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if [ -z "${QUILL_SERVICES_INNER:-}" ]; then
  export QUILL_SERVICES_INNER=1
  QUILL_SERVICES_DIR=$(mktemp -d /tmp/quill-services.XXXXXX)
  export QUILL_SERVICES_DIR
  # The accessibility bus, which the session bus starts on demand, puts its socket under
  # XDG_RUNTIME_DIR, else in ~/.cache/at-spi, one path for every run on the machine: two runs
  # at once would take each other's. Services the bus starts get the environment it started in.
  mkdir -m 700 "$QUILL_SERVICES_DIR/runtime"
  export XDG_RUNTIME_DIR=$QUILL_SERVICES_DIR/runtime
  exec dbus-run-session -- "$0" "$@"
fi

run_dir=$QUILL_SERVICES_DIR
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  # A sound server that a test restarted has new pids; its start script listed them.
  for f in "$run_dir"/*/pid "$run_dir"/set*/*/pid; do
    [ -f "$f" ] && while read -r p; do kill "$p" 2>/dev/null || true; done <"$f"
  done
  wait 2>/dev/null || true
  # The sound server's daemons are not the shell's jobs: wait for them by pid.
  for f in "$run_dir"/*/pid "$run_dir"/set*/*/pid; do
    [ -f "$f" ] && while read -r p; do
      for _ in $(seq 1 100); do kill -0 "$p" 2>/dev/null || break; sleep 0.02; done
    done <"$f"
  done
  rm -rf "$run_dir"
}
trap cleanup EXIT

sound_script=start-pulse.sh
[ "${QUILL_SOUND_SERVER:-pulseaudio}" = pipewire ] && sound_script=start-pipewire.sh

# Prints the first line that process $2 writes to file $1, waiting up to $3 tenths of a second
# while the process lives; prints nothing if it ends or the time runs out first.
first_line_of() {
  local line= _
  for _ in $(seq 1 $(($3 * 2))); do
    read -r line <"$1" 2>/dev/null && [ -n "$line" ] && break
    kill -0 "$2" 2>/dev/null || break
    sleep 0.05
  done
  printf '%s' "$line"
}

# X server for the web view and window tests, in folder $1. Xvfb picks a free display itself and
# writes its number once it takes connections: runs started at the same moment cannot pick the
# same one. An X server resets itself each time its last client leaves, and a test that starts
# as the one before it ends may connect meanwhile: -noreset keeps one server state all along.
start_display() {
  local dir=$1 number xvfb
  Xvfb -displayfd 3 -noreset -screen 0 1280x1024x24 -nolisten tcp 3>"$dir/display" \
    >"$dir/xvfb.log" 2>&1 &
  xvfb=$!
  pids+=("$xvfb")
  number=$(first_line_of "$dir/display" "$xvfb" 300)
  if [ -n "$number" ]; then
    export DISPLAY=:$number
  else
    echo "test-services.sh: Xvfb did not start; its log:" >&2
    cat "$dir/xvfb.log" >&2
    unset DISPLAY
  fi
}

start_sound_server() {
  if [ -x "$here/$sound_script" ]; then
    # shellcheck source=/dev/null
    source "$here/$sound_script" "$1"
    # The test log says which server the sound-server tests ran on.
    echo "sound server: $(pactl info 2>/dev/null | sed -n 's/^Server Name: //p')" >&2
  fi
}

# What differs from one set to the next, as a test binary takes it up: one NAME=VALUE a line, an
# empty value for a variable the set does not have.
set_variables=(DISPLAY DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR PULSE_SERVER PULSE_RUNTIME_PATH
  PULSE_STATE_PATH PULSE_CONFIG_PATH PIPEWIRE_RUNTIME_DIR WIREPLUMBER_CONFIG_DIR
  QUILL_SOUND_SERVER_START QUILL_SOUND_SERVER_DIR QUILL_SOUND_SERVER_PIDS)
write_set() {
  local v
  for v in "${set_variables[@]}"; do printf '%s=%s\n' "$v" "${!v:-}"; done >"$1/environment"
}

start_display "$run_dir"
start_sound_server "$run_dir"

sets=${QUILL_SERVICE_SETS:-1}
if [ "${1:-}" = ctest ] && [ "$sets" -gt 1 ] 2>/dev/null; then
  mkdir -p "$run_dir/set0"
  write_set "$run_dir/set0"
  # Sets 1.. each in a subshell of their own environment: a session bus of their own (the
  # accessibility bus it starts puts its socket in the set's runtime folder), then as set 0.
  starting=()
  for i in $(seq 1 $((sets - 1))); do
    dir=$run_dir/set$i
    mkdir -p "$dir/runtime"
    chmod 700 "$dir/runtime"
    (
      export XDG_RUNTIME_DIR=$dir/runtime
      pids=()
      start_display "$dir"
      dbus-daemon --session --nofork --print-address=3 3>"$dir/bus" 2>"$dir/bus.log" &
      bus=$!
      printf '%s\n' "$bus" "${pids[@]}" >"$dir/pid"
      address=$(first_line_of "$dir/bus" "$bus" 100)
      if [ -n "$address" ]; then
        export DBUS_SESSION_BUS_ADDRESS=$address
      else
        echo "test-services.sh: the session bus of set $i did not start; its log:" >&2
        cat "$dir/bus.log" >&2
        unset DBUS_SESSION_BUS_ADDRESS
      fi
      start_sound_server "$dir" 2> >(sed "s/^/set $i: /" >&2)
      write_set "$dir"
    ) &
    starting+=($!)
  done
  wait "${starting[@]}"
  resources=$run_dir/resources.json
  {
    printf '{"version": {"major": 1, "minor": 0}, "local": [{"services": ['
    for i in $(seq 0 $((sets - 1))); do
      [ "$i" -gt 0 ] && printf ', '
      printf '{"id": "%s", "slots": 1}' "$i"
    done
    printf ']}]}\n'
  } >"$resources"
  export QUILL_SERVICE_SETS_DIR=$run_dir
  shift
  set -- ctest --resource-spec-file "$resources" "$@"
fi

"$@"
