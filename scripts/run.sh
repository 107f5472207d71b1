#!/usr/bin/env bash
# Builds Meloria and starts it. On a desktop it runs in the desktop session.
# Without a display it runs under Xvfb, and without a sound card it plays into
# a JACK server with the dummy driver; both are stopped when the program ends.
# The two helpers run in a session of their own, away from the terminal's
# Ctrl+C: the program may still need them while it saves, so the script ends
# them itself once the program has ended.
# Only the program is built, not the tests and benchmarks (scripts/build.sh
# builds everything). The helpers of each run write their logs into a folder
# of that run's own in the temporary folder; it is removed after a run that
# went well and kept, with its path said, after one that did not.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/build.sh" meloria
build="${MELORIA_BUILD_DIR:-$here/build}"

logs="$(mktemp -d "${TMPDIR:-/tmp}/meloria-run.XXXXXX")"
keep_logs=0
jackd_pid=""
xvfb_pid=""

# What a helper's log says, without the JACK server's banner.
log_reason() {
  grep -v -E '^(jackdmp [0-9]|Copyright |jackdmp comes with|This is free software|under certain conditions)' "$1" |
    grep -v -E '^[[:space:]]*$' | tail -n 10 | sed 's/^/run:   /' || true
}

# Ends a helper with SIGTERM and waits until it is gone: a JACK server that
# is not waited for may still be registered when the next one starts.
stop_helper() {
  local name="$1" pid="$2"
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 1 200); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    echo "run: the $name (pid $pid) has not ended 20 s after SIGTERM; it is left running" >&2
    keep_logs=1
    return 0
  fi
  wait "$pid" 2>/dev/null || true
}

cleanup() {
  local status=$?
  # A second Ctrl+C must not leave a helper running: the helpers are in a
  # session of their own and hear only this script.
  trap '' INT TERM
  stop_helper "X server" "$xvfb_pid"
  stop_helper "JACK server" "$jackd_pid"
  if [ "$status" -ne 0 ]; then keep_logs=1; fi
  if [ "$keep_logs" = 1 ]; then
    echo "run: the logs of this run are in $logs" >&2
  else
    rm -rf "$logs"
  fi
}
trap cleanup EXIT
# Before the program runs, Ctrl+C ends the run at once. While it runs, the
# terminal's Ctrl+C reaches the program too, which saves and ends in order:
# then the program's own status says how the run ended, so a run that the
# user ended that way is a normal end.
# A signal that comes while a helper is being started takes effect once the
# helper's pid is known, so that the end of the run stops that helper too.
program_running=0
starting_helper=0
deferred_signal=""
on_signal() {
  if [ "$program_running" = 1 ]; then return 0; fi
  if [ "$starting_helper" = 1 ]; then
    deferred_signal="$1"
    return 0
  fi
  exit "$1"
}
trap 'on_signal 130' INT
trap 'on_signal 143' TERM

# Starts a helper (the command after the first two arguments) in the
# background in a session of its own, with its output in the log given
# second, and puts its pid into the variable named first. A background job
# of this script leads no process group, so setsid makes the session in the
# job's own process and then becomes the helper: the pid is the helper's.
start_helper() {
  local var="$1" log="$2"
  shift 2
  starting_helper=1
  setsid "$@" >"$log" 2>&1 </dev/null &
  printf -v "$var" '%s' "$!"
  starting_helper=0
  if [ -n "$deferred_signal" ]; then exit "$deferred_signal"; fi
}

jack_running() {
  [ "$(jack_wait -c 2>/dev/null)" = "running" ]
}

if [ ! -e /dev/snd ] && ! jack_running; then
  jack_log="$logs/jackd.log"
  echo "run: no sound card; starting a JACK server with the dummy driver (log: $jack_log)"
  start_helper jackd_pid "$jack_log" env JACK_NO_AUDIO_RESERVATION=1 jackd --no-realtime -d dummy -r 44100 -p 256
  # Wait until it answers, at most 10 s, or until it has ended.
  for _ in $(seq 1 100); do
    if ! kill -0 "$jackd_pid" 2>/dev/null || jack_running; then break; fi
    sleep 0.1
  done
  if ! kill -0 "$jackd_pid" 2>/dev/null; then
    jack_status=0
    wait "$jackd_pid" || jack_status=$?
    jackd_pid=""
    echo "run: the JACK server could not start (exit status $jack_status); it said:" >&2
    log_reason "$jack_log" >&2
    echo "run: its log is $jack_log" >&2
    exit 1
  fi
  if ! jack_running; then
    echo "run: the JACK server (pid $jackd_pid) did not answer within 10 s; it said:" >&2
    log_reason "$jack_log" >&2
    echo "run: its log is $jack_log" >&2
    exit 1
  fi
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  display=":${MELORIA_DISPLAY:-77}"
  xvfb_log="$logs/xvfb.log"
  echo "run: no display; starting Xvfb on $display (log: $xvfb_log)"
  start_helper xvfb_pid "$xvfb_log" Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp
  export DISPLAY="$display"
  # Nobody answers a box there: no update check unless a feed is named.
  export MELORIA_UPDATE_FEED="${MELORIA_UPDATE_FEED-}"
  # It answers once the display's lock file names it: another X server that
  # holds the number (which makes this one end) is never taken for it.
  lock="/tmp/.X${display#:}-lock"
  for _ in $(seq 1 50); do
    if ! kill -0 "$xvfb_pid" 2>/dev/null; then break; fi
    if [ "$(tr -d ' ' 2>/dev/null <"$lock")" = "$xvfb_pid" ] && xdpyinfo >/dev/null 2>&1; then break; fi
    sleep 0.1
  done
  # A display of that number that another program holds makes Xvfb end.
  if ! kill -0 "$xvfb_pid" 2>/dev/null; then
    xvfb_pid=""
    echo "run: Xvfb could not start on $display (MELORIA_DISPLAY picks another number); it said:" >&2
    log_reason "$xvfb_log" >&2
    echo "run: its log is $xvfb_log" >&2
    exit 1
  fi
fi

if [ -n "$xvfb_pid" ]; then
  echo "run: the window is on the virtual display $DISPLAY (Xvfb), which no screen shows;" \
    "Ctrl+C here ends the program, which saves first"
fi
status=0
program_running=1
"$build/meloria" "$@" || status=$?
program_running=0
exit "$status"
