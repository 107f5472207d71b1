#!/usr/bin/env bash
# Builds Meloria and starts it. On a desktop it runs in the desktop session.
# Without a display it runs under Xvfb, and without a sound card it plays into
# a JACK server with the dummy driver; both are stopped when the program ends.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/build.sh"
build="${MELORIA_BUILD_DIR:-$here/build}"

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

if [ ! -e /dev/snd ] && [ "$(jack_wait -c 2>/dev/null)" != "running" ]; then
  echo "run: no sound card; starting a JACK server with the dummy driver"
  JACK_NO_AUDIO_RESERVATION=1 jackd --no-realtime -d dummy -r 44100 -p 256 >/tmp/meloria-jackd.log 2>&1 &
  pids+=($!)
  timeout 15 jack_wait -w -t 10 >/dev/null
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  display=":${MELORIA_DISPLAY:-77}"
  echo "run: no display; starting Xvfb on $display"
  Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >/tmp/meloria-xvfb.log 2>&1 &
  pids+=($!)
  export DISPLAY="$display"
  # Nobody answers a box there: no update check unless a feed is named.
  export MELORIA_UPDATE_FEED="${MELORIA_UPDATE_FEED-}"
  for _ in $(seq 1 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
fi

status=0
"$build/meloria" "$@" || status=$?
exit "$status"
