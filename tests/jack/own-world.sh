#!/usr/bin/env bash
# Runs a command with a /dev/shm and a System V IPC of its own.
#
# Usage: own-world.sh <command> [<argument>...]
#
# JACK keeps all its machine-wide state there: the registry of server places
# and its lock, the servers' sockets and shared memory, and the metadata
# database that every client and server opens first. A process killed while
# it holds that database's lock leaves every later JACK client and server of
# the machine waiting for good, and a killed server keeps its place. Inside
# a world of its own, whatever a test leaves behind ends with the test.
#
# Inside, MELORIA_IN_OWN_WORLD=1 tells the command that /dev/shm is its own.
# Where the system allows no namespaces (no CAP_SYS_ADMIN, or
# MELORIA_OWN_WORLD=off), the command runs as it is, in the world it was
# started from, without that variable.
set -u
[ $# -gt 0 ] || { echo "usage: own-world.sh <command> [<argument>...]" >&2; exit 2; }

if [ "${MELORIA_OWN_WORLD:-}" != "off" ] &&
   unshare --mount --ipc --propagation private true 2>/dev/null; then
  # The new mount namespace is private, so the fresh /dev/shm is seen only by
  # the command and what it starts.
  exec unshare --mount --ipc --propagation private -- "$BASH" -c '
    if ! mount -t tmpfs -o mode=1777,nosuid,nodev own-world-shm /dev/shm; then
      echo "own-world.sh: could not mount a /dev/shm of its own; running in the machine'"'"'s" >&2
      unset MELORIA_IN_OWN_WORLD
      exec "$@"
    fi
    export MELORIA_IN_OWN_WORLD=1
    exec "$@"' own-world.sh "$@"
fi
unset MELORIA_IN_OWN_WORLD
exec "$@"
