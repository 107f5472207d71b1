#!/usr/bin/env bash
# Checks own-world.sh: what a command leaves in its /dev/shm, a JACK server
# it kills hard included, is gone with it and never reaches the world it was
# started from; its arguments and exit status pass through; with
# MELORIA_OWN_WORLD=off it runs in the world it was started from.
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
own="$here/own-world.sh"
export JACK_NO_AUDIO_RESERVATION=1

if ! unshare --mount --ipc --propagation private true 2>/dev/null; then
  echo "this system allows no namespaces: own-world.sh runs commands as they are"
  exit 77
fi

failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}
marker="own-world-test-$$"
trap 'rm -f "/dev/shm/$marker"' EXIT

# Arguments, spaces included, and the exit status.
out="$("$own" bash -c 'printf "<%s>" "$@"; exit 7' x "a b" c)"
status=$?
[ "$out" = "<a b><c>" ] || fail "the arguments arrived as $out"
[ "$status" = 7 ] || fail "the exit status was $status, not 7"

# The command is told whether its world is its own.
[ "$("$own" bash -c 'echo "${MELORIA_IN_OWN_WORLD:-}"')" = 1 ] || fail "the command was not told its world is its own"
[ -z "$(MELORIA_IN_OWN_WORLD=1 MELORIA_OWN_WORLD=off "$own" bash -c 'echo "${MELORIA_IN_OWN_WORLD:-}"')" ] \
  || fail "switched off, the command was told its world is its own"

# A file in the command's /dev/shm: there while it runs, never seen here.
inside="$("$own" bash -c "touch /dev/shm/$marker && ls /dev/shm")"
[ "$inside" = "$marker" ] || fail "the command's /dev/shm held '$inside', not only its own file"
[ ! -e "/dev/shm/$marker" ] && [ -z "$("$own" ls /dev/shm)" ] \
  || fail "a file of one command's /dev/shm outlived it"

# A JACK server killed hard keeps its place in the registry of its own
# world, and only there.
before="$("$here/jack-server.sh" places -)"
inside="$("$own" bash -c '
  jackd -n own-world-test --no-realtime -d dummy -r 44100 -p 256 >/dev/null 2>&1 &
  pid=$!
  JACK_DEFAULT_SERVER=own-world-test timeout 15 jack_wait -w -t 10 >/dev/null 2>&1 || echo "not started"
  kill -9 "$pid"; wait "$pid" 2>/dev/null
  "$0" places -' "$here/jack-server.sh")"
case "$inside" in
  *"own-world-test dead"*) ;;
  *) fail "the killed server left no dead place in its own world: '$inside'" ;;
esac
after="$("$here/jack-server.sh" places -)"
[ "$before" = "$after" ] || fail "the registry outside changed from '$before' to '$after'"
[ -z "$("$own" "$here/jack-server.sh" places -)" ] || fail "a new world's registry is not empty"

# Switched off, the command shares the world it was started from.
MELORIA_OWN_WORLD=off "$own" touch "/dev/shm/$marker"
[ -e "/dev/shm/$marker" ] || fail "MELORIA_OWN_WORLD=off still gave the command a world of its own"

[ "$failures" = 0 ] && echo "own-world.sh: all checks passed"
[ "$failures" = 0 ]
