#!/usr/bin/env bash
# Starts or stops the JACK server with the dummy driver that the audio and
# MIDI tests play into. Usage: jack-server.sh start|stop <name> <state-dir>
set -u
action="$1"; name="$2"; state="$3"
pidfile="$state/jackd.pid"
export JACK_NO_AUDIO_RESERVATION=1

stop() {
  if [ -f "$pidfile" ]; then
    pid="$(cat "$pidfile")"
    if kill -0 "$pid" 2>/dev/null; then
      kill "$pid" 2>/dev/null
      for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -9 "$pid" 2>/dev/null || true
    fi
    rm -f "$pidfile"
  fi
}

case "$action" in
  start)
    mkdir -p "$state"
    stop
    # A long client timeout: on a loaded test machine a client that misses a
    # cycle must not be thrown out of the graph.
    jackd -n "$name" --no-realtime -t 20000 -d dummy -r 44100 -p 256 >"$state/jackd.log" 2>&1 &
    echo $! >"$pidfile"
    if JACK_DEFAULT_SERVER="$name" timeout 15 jack_wait -w -t 10 >/dev/null 2>&1; then
      echo "JACK server $name running (pid $(cat "$pidfile"))"
      exit 0
    fi
    echo "JACK server $name did not start:" >&2
    cat "$state/jackd.log" >&2
    stop
    exit 1
    ;;
  stop)
    stop
    echo "JACK server $name stopped"
    ;;
  *)
    echo "usage: $0 start|stop <name> <state-dir>" >&2
    exit 2
    ;;
esac
