#!/usr/bin/env bash
# Builds Meloria and starts it. On a desktop it runs in the desktop session.
# Without a display it runs under Xvfb, and without a sound card it plays into
# a JACK server with the dummy driver; both are stopped when the program ends.
# Each helper is the run's own: the JACK server has a name of its own, which
# the program is given, and the program starts only on the display of the
# run's own Xvfb, never on another X server's. A JACK server that already runs
# under the default name (the user's own) is used instead of a new one.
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
# How long a helper may take to answer once started. A busy machine may make
# a helper slow; past this it is taken for one that will not answer.
HELPER_WAIT_S=20

# A pause that starts no process: a read from a FIFO that nobody writes to
# ends only by its timeout. The waits below poll, and on a busy machine every
# process they start costs.
mkfifo "$logs/pause"
exec {pause_fd}<>"$logs/pause"
pause() {
  read -r -t "$1" -u "$pause_fd" || true
}

# Waits until the helper with the pid given first answers (the command after
# it succeeds), at most HELPER_WAIT_S seconds. Fails when the helper has
# ended or has not answered by then.
await_helper() {
  local pid="$1" deadline=$((SECONDS + HELPER_WAIT_S))
  shift
  while kill -0 "$pid" 2>/dev/null; do
    if "$@"; then return 0; fi
    if [ "$SECONDS" -ge "$deadline" ]; then return 1; fi
    pause 0.1
  done
  return 1
}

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
  # The pause here is a command of its own: the shell collects an ended
  # helper while it waits for a command, and the end of a run may come from
  # a trap, in which it collects nothing otherwise; kill -0 would then see
  # the ended helper as running.
  local deadline=$((SECONDS + HELPER_WAIT_S))
  while kill -0 "$pid" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    echo "run: the $name (pid $pid) has not ended $HELPER_WAIT_S s after SIGTERM; it is left running" >&2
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
  setsid "$@" >"$log" 2>&1 </dev/null {pause_fd}>&- &
  printf -v "$var" '%s' "$!"
  starting_helper=0
  if [ -n "$deferred_signal" ]; then exit "$deferred_signal"; fi
}

# Whether the JACK server of the name given answers; without a name, the
# server that a JACK client finds by default (JACK_DEFAULT_SERVER, or
# "default").
jack_running() {
  [ "$(jack_wait -c ${1:+-s "$1"} 2>/dev/null)" = "running" ]
}

# The pid that the lock file of the display (in lock) names, into
# lock_holder; empty while there is none.
lock_holder=""
read_lock_holder() {
  lock_holder=""
  { read -r lock_holder <"$lock"; } 2>/dev/null || true
}

# Whether the run's Xvfb answers: the display's lock file names it, and a
# client gets through.
xvfb_answers() {
  read_lock_holder
  [ "$lock_holder" = "$xvfb_pid" ] && xdpyinfo >/dev/null 2>&1
}

if [ ! -e /dev/snd ] && ! jack_running; then
  # The run's own server has a name of its own, which the program is given:
  # runs side by side never take one name twice, and the end of one run
  # silences no other.
  jack_name="meloria-run-${logs##*.}"
  jack_log="$logs/jackd.log"
  echo "run: no sound card; starting a JACK server with the dummy driver, named $jack_name (log: $jack_log)"
  start_helper jackd_pid "$jack_log" env JACK_NO_AUDIO_RESERVATION=1 \
    jackd --no-realtime -n "$jack_name" -d dummy -r 44100 -p 256
  if ! await_helper "$jackd_pid" jack_running "$jack_name"; then
    if kill -0 "$jackd_pid" 2>/dev/null; then
      echo "run: the JACK server (pid $jackd_pid) did not answer within $HELPER_WAIT_S s; it said:" >&2
    else
      jack_status=0
      wait "$jackd_pid" || jack_status=$?
      jackd_pid=""
      echo "run: the JACK server could not start (exit status $jack_status); it said:" >&2
    fi
    log_reason "$jack_log" >&2
    echo "run: its log is $jack_log" >&2
    exit 1
  fi
  export JACK_DEFAULT_SERVER="$jack_name"
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  display=":${MELORIA_DISPLAY:-77}"
  xvfb_log="$logs/xvfb.log"
  echo "run: no display; starting Xvfb on $display (log: $xvfb_log)"
  start_helper xvfb_pid "$xvfb_log" Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp
  export DISPLAY="$display"
  # Nobody answers a box there: no update check unless a feed is named.
  export MELORIA_UPDATE_FEED="${MELORIA_UPDATE_FEED-}"
  # It answers once the display's lock file names it and a client gets
  # through: another X server that holds the number (which makes this one
  # end) is never taken for it.
  lock="/tmp/.X${display#:}-lock"
  if ! await_helper "$xvfb_pid" xvfb_answers; then
    if kill -0 "$xvfb_pid" 2>/dev/null; then
      echo "run: Xvfb (pid $xvfb_pid) did not answer on $display within $HELPER_WAIT_S s; it said:" >&2
      read_lock_holder
      if [ -n "$lock_holder" ] && [ "$lock_holder" != "$xvfb_pid" ]; then
        echo "run: another X server (pid $lock_holder) holds $display (MELORIA_DISPLAY picks another number)" >&2
      fi
    else
      # A display of that number that another program holds makes Xvfb end.
      xvfb_pid=""
      echo "run: Xvfb could not start on $display (MELORIA_DISPLAY picks another number); it said:" >&2
    fi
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
"$build/meloria" "$@" {pause_fd}>&- || status=$?
program_running=0
exit "$status"
