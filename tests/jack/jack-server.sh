#!/usr/bin/env bash
# Starts or stops the JACK server with the dummy driver that the audio and
# MIDI tests play into.
#
# Usage: jack-server.sh start|stop|reclaim|places <name> [<state-dir>] [<client-timeout-ms>]
#   start    starts the server <name>, keeping its pid and log in <state-dir>,
#            with the client timeout given (500 ms when none is; see
#            start_server)
#   stop     stops it with SIGTERM and waits for it to exit; if it had to be
#            killed, or was killed by a test, its place is taken back
#   reclaim  takes back the place of a server <name> that died without
#            leaving JACK's registry
#   places   lists the registry's taken places ("pid name", "dead" behind a
#            place whose server no longer runs)
#
# JACK admits only a few servers on a machine, each holding a place in a
# registry in shared memory. A server that ends normally gives its place
# back; one that is killed keeps it until a server of the same name starts
# and stops cleanly. So nothing here leaves a killed server's place behind.
set -u
action="${1:-}"; name="${2:-}"; state="${3:-}"; client_timeout_ms="${4:-500}"
pidfile="${state:+$state/jackd.pid}"
export JACK_NO_AUDIO_RESERVATION=1

registry="${MELORIA_JACK_REGISTRY:-/dev/shm/jack-shm-registry}"
# The registry begins with a header of six 32-bit fields (the fifth is the
# header's length, servers included), followed by one entry per server
# place: its pid and its name as "jack-<uid>:<name>:".
REGISTRY_FIELDS_BYTES=24
SERVER_PLACES=8

# Prints "pid name" for every taken place of the registry.
places() {
  [ -r "$registry" ] || return 0
  local -a ints
  local header entry i off pid raw
  read -r -a ints < <(od -An -v -t d4 -N "$REGISTRY_FIELDS_BYTES" "$registry" 2>/dev/null | tr '\n' ' ')
  header="${ints[4]:-0}"
  [ "$header" -gt "$REGISTRY_FIELDS_BYTES" ] 2>/dev/null || return 0
  entry=$(( (header - REGISTRY_FIELDS_BYTES) / SERVER_PLACES ))
  [ $((entry % 4)) = 0 ] && [ "$entry" -gt 4 ] || return 0
  read -r -a ints < <(od -An -v -t d4 -N "$header" "$registry" 2>/dev/null | tr '\n' ' ')
  for ((i = 0; i < SERVER_PLACES; i++)); do
    off=$((REGISTRY_FIELDS_BYTES + i * entry))
    pid="${ints[$((off / 4))]:-0}"
    [ "$pid" != 0 ] || continue
    raw="$(tail -c +$((off + 5)) "$registry" 2>/dev/null | head -c $((entry - 4)) | tr -d '\0')"
    raw="${raw#*:}"
    echo "$pid ${raw%:}"
  done
}

alive() { kill -0 "$1" 2>/dev/null; }

# True when the registry holds a place for the server <name> whose process
# is gone.
holds_dead_place() {
  local pid entry
  while read -r pid entry; do
    [ "$entry" = "$1" ] && ! alive "$pid" && return 0
  done < <(places)
  return 1
}

# Sends SIGTERM and waits up to $2 tenths of a second for the process to end.
terminate() {
  kill "$1" 2>/dev/null || return 0
  for _ in $(seq 1 "$2"); do alive "$1" || return 0; sleep 0.1; done
  ! alive "$1"
}

# Takes back the place of a dead server <name>: a server of the same name
# takes over a place whose process is gone, and gives it back when it ends
# normally.
reclaim() {
  local target="$1" tries pid log deadline
  log="$(mktemp)"
  for tries in 1 2 3; do
    holds_dead_place "$target" || { rm -f "$log"; return 0; }
    jackd -n "$target" --no-realtime -d dummy -r 44100 -p 256 >"$log" 2>&1 &
    pid=$!
    # Once it answers, it has taken the place over. A server that never
    # answers is given 15 s in all, however long each question hangs.
    deadline=$((SECONDS + 15))
    while [ "$SECONDS" -lt "$deadline" ]; do
      alive "$pid" || break
      [ "$(JACK_DEFAULT_SERVER="$target" timeout 2 jack_wait -c 2>/dev/null)" = "running" ] && break
      sleep 0.1
    done
    if ! terminate "$pid" 100; then
      kill -9 "$pid" 2>/dev/null
    fi
    wait "$pid" 2>/dev/null
  done
  if holds_dead_place "$target"; then
    echo "JACK server $target: its registry place could not be taken back:" >&2
    cat "$log" >&2
    rm -f "$log"
    return 1
  fi
  rm -f "$log"
}

stop() {
  [ -n "$pidfile" ] && [ -f "$pidfile" ] || { reclaim "$name"; return; }
  local pid
  pid="$(cat "$pidfile")"
  if alive "$pid" && ! terminate "$pid" 100; then
    echo "JACK server $name did not end on SIGTERM; killing it" >&2
    kill -9 "$pid" 2>/dev/null || true
    for _ in $(seq 1 50); do alive "$pid" || break; sleep 0.1; done
  fi
  rm -f "$pidfile"
  # Killed here or by a test: its place stays taken until it is reclaimed.
  reclaim "$name"
}

# Takes back the places of this project's test servers that died.
reclaim_ours() {
  local pid entry
  while read -r pid entry; do
    case "$entry" in meloria-test-*) alive "$pid" || reclaim "$entry" ;; esac
  done < <(places)
}

no_free_place() {
  local taken
  taken="$(places)"
  echo "JACK has no free server place: $(printf '%s\n' "$taken" | grep -c .) servers already registered:" >&2
  local pid entry
  while read -r pid entry; do
    [ -n "$pid" ] || continue
    if alive "$pid"; then echo "  $entry (pid $pid)" >&2; else echo "  $entry (pid $pid, dead)" >&2; fi
  done <<<"$taken"
}

# The client timeout is how long the server holds back the switch to a new
# state of its graph (a client that opens, activates, connects or closes)
# while a client has not finished its cycle: one late on a loaded machine,
# or one of a program that died without closing it, which never finishes
# one. The server answers one request at a time, so every client's open
# waits behind such a switch, an open that sees none within JACK's own 5 s
# fails, and removing each client of a dead program waits for one. No client
# is dropped for being late, but a switch made while one is late can lose
# what it writes in that cycle.
# - The shared server of the tests that play and record in their own
#   process takes a long timeout, and their clients close before they end.
#
# The server runs with real-time scheduling, which its clients take over:
# without it, busy loops beside the tests starve the clients' threads, the
# server starts cycles while a client is late, and MIDI that a test plays
# into a JACK reader is lost on its way (a writer's buffer is written again
# before the reader has read it). Where the system refuses real-time
# scheduling, the server and its clients log that and run without it.
# - A server that real programs play into (the default) takes half a
#   second: a program that its shutdown's budget ends on a busy machine, or
#   that a test kills, leaves its clients behind, and a long timeout would
#   hold the next program's start for it per client (47 s instead of 2 to
#   5 s beside 16 busy loops). An activation still waits up to ten times as
#   long for its switch.
start_server() {
  jackd -n "$name" --realtime -t "$client_timeout_ms" -d dummy -r 44100 -p 256 >"$state/jackd.log" 2>&1 &
  echo $! >"$pidfile"
  JACK_DEFAULT_SERVER="$name" timeout 15 jack_wait -w -t 10 >/dev/null 2>&1
}

case "$action" in
  start)
    [ -n "$name" ] && [ -n "$state" ] || { echo "usage: $0 start <name> <state-dir> [<client-timeout-ms>]" >&2; exit 2; }
    mkdir -p "$state"
    stop
    # A full registry: places of this project's test servers that died
    # without giving them back are taken back first.
    if [ "$(places | grep -c .)" -ge "$SERVER_PLACES" ]; then
      reclaim_ours
      if [ "$(places | grep -c .)" -ge "$SERVER_PLACES" ]; then
        no_free_place
        exit 1
      fi
    fi
    if start_server; then
      echo "JACK server $name running (pid $(cat "$pidfile"))"
      exit 0
    fi
    if grep -q "Too many servers" "$state/jackd.log"; then
      stop
      # Another server took the last place meanwhile: take back what is ours
      # and try once more.
      reclaim_ours
      if start_server; then
        echo "JACK server $name running (pid $(cat "$pidfile"))"
        exit 0
      fi
      if grep -q "Too many servers" "$state/jackd.log"; then
        no_free_place
        stop
        exit 1
      fi
    fi
    echo "JACK server $name did not start:" >&2
    cat "$state/jackd.log" >&2
    stop
    exit 1
    ;;
  stop)
    [ -n "$name" ] && [ -n "$state" ] || { echo "usage: $0 stop <name> <state-dir>" >&2; exit 2; }
    stop
    status=$?
    echo "JACK server $name stopped"
    exit "$status"
    ;;
  reclaim)
    [ -n "$name" ] || { echo "usage: $0 reclaim <name>" >&2; exit 2; }
    reclaim "$name"
    ;;
  places)
    places | while read -r pid entry; do
      if alive "$pid"; then echo "$pid $entry"; else echo "$pid $entry dead"; fi
    done
    ;;
  *)
    echo "usage: $0 start|stop|reclaim|places <name> [<state-dir>] [<client-timeout-ms>]" >&2
    exit 2
    ;;
esac
