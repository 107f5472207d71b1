#!/usr/bin/env bash
# Start-up benchmark: starts the program under Xvfb with a JACK server of the
# dummy driver, N times, and prints the median time from exec to its main
# window being mapped, beside the same for a bare Qt Widgets window
# (bench/bare_window) measured in the same run, in turns with it.
#
#   bench/startup-bench.sh [runs]          (default 5; build/ or MELORIA_BUILD_DIR)
#
# MELORIA_PROGRAM=<path> times that program instead of the build's (for
# example an earlier build, copied with its data files beside it).
#
# Every run starts with the data folder of an earlier start (one start before
# the timed ones makes it), without an update check. For each start of the
# program it also prints, from the log's time stamps, when the voice patch
# began to open and when it was open (from then on a note sounds), in
# milliseconds from the exec.
# Needs Xvfb, jackd and jack_wait; uses its own display and its own JACK
# server name, and stops both at the end.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${MELORIA_BUILD_DIR:-$here/build}"
runs="${1:-5}"
probe="$build/bench/startup_probe"
program="${MELORIA_PROGRAM:-$build/meloria}"
for f in "$probe" "$build/bench/bare_window" "$program"; do
  [ -x "$f" ] || { echo "startup-bench: $f is missing (build the project first)" >&2; exit 1; }
done

work="$(mktemp -d /tmp/meloria-startup-bench.XXXXXX)"
xvfb_pid=""
jack_pid=""
cleanup() {
  if [ -n "$jack_pid" ]; then kill -TERM "$jack_pid" 2>/dev/null || true; wait "$jack_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill -TERM "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# A display of its own: Xvfb picks a free number and writes it to fd 3.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { echo "startup-bench: Xvfb did not start; see its log:" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"

# A JACK server of its own name with the dummy driver.
export JACK_DEFAULT_SERVER="meloria-bench-$$"
export JACK_NO_AUDIO_RESERVATION=1
jackd -n "$JACK_DEFAULT_SERVER" --no-realtime -t 20000 -d dummy -r 44100 -p 256 >"$work/jackd.log" 2>&1 &
jack_pid=$!
if ! timeout 15 jack_wait -s "$JACK_DEFAULT_SERVER" -w -t 10 >/dev/null 2>&1; then
  echo "startup-bench: the JACK server did not start; its log:" >&2
  cat "$work/jackd.log" >&2
  exit 1
fi

export XDG_DATA_HOME="$work/data" HOME="$work/home"
mkdir -p "$XDG_DATA_HOME" "$HOME"
export MELORIA_UPDATE_FEED=""
log="$XDG_DATA_HOME/Corvane Meloria/log.txt"

# The first start makes the data folder; it is not counted.
"$probe" "Corvane Meloria" 60 "$program" >/dev/null 2>>"$work/programs.log" || { echo "startup-bench: the program's window did not appear" >&2; exit 1; }

# Seconds since midnight of a log stamp [hh:mm:ss.zzz], and of an epoch time.
stamp_seconds() { sed -E 's/^\[([0-9:.]+)\].*/\1/' <<<"$1" | awk -F: '{ printf "%.3f", $1 * 3600 + $2 * 60 + $3 }'; }
day_seconds() { date -d "@$1" +%H:%M:%S.%N | awk -F: '{ printf "%.3f", $1 * 3600 + $2 * 60 + $3 }'; }

bare=()
prog=()
opening=()
sound=()
# Milliseconds from the exec (epoch seconds) to the first log line of this
# start that contains the text, or "-".
since_exec() {
  local line
  line="$(tail -n +"$((lines_before + 1))" "$log" | grep -m1 -F "$2" || true)"
  if [ -z "$line" ]; then echo "-"; return; fi
  awk -v a="$(stamp_seconds "$line")" -v b="$(day_seconds "$1")" 'BEGIN { printf "%.0f", (a - b) * 1000 }'
}
printf "%4s %12s %12s %14s %14s\n" run "bare Qt ms" "Meloria ms" "open begins" "patch open"
for i in $(seq 1 "$runs"); do
  b="$("$probe" "Bare Qt window" 30 "$build/bench/bare_window" 2>>"$work/programs.log")"
  lines_before=$(wc -l <"$log")
  m="$("$probe" "Corvane Meloria" 60 "$program" 2>>"$work/programs.log")"
  [[ "$b" == mapped* && "$m" == mapped* ]] || { echo "startup-bench: a window did not appear ($b / $m)" >&2; exit 1; }
  b_ms="$(cut -d' ' -f2 <<<"$b")"
  m_ms="$(cut -d' ' -f2 <<<"$m")"
  exec_at="$(cut -d' ' -f3 <<<"$m")"
  o_ms="$(since_exec "$exec_at" "Opening PD patch")"
  s_ms="$(since_exec "$exec_at" "PD patch open after")"
  [ "$o_ms" != "-" ] && opening+=("$o_ms")
  [ "$s_ms" != "-" ] && sound+=("$s_ms")
  bare+=("$b_ms")
  prog+=("$m_ms")
  printf "%4d %12s %12s %14s %14s\n" "$i" "$b_ms" "$m_ms" "$o_ms" "$s_ms"
done

median() { printf "%s\n" "$@" | sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.1f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
mb="$(median "${bare[@]}")"
mp="$(median "${prog[@]}")"
echo
echo "median of $runs: bare Qt window $mb ms, Meloria $mp ms ($(awk -v p="$mp" -v b="$mb" 'BEGIN { printf "%.1f", p / b }') times)"
[ "${#opening[@]}" -gt 0 ] && echo "median from exec to the voice patch's open beginning: $(median "${opening[@]}") ms"
[ "${#sound[@]}" -gt 0 ] && echo "median from exec to the voice patch open (a note sounds from then on): $(median "${sound[@]}") ms"
echo "machine load: $(cut -d' ' -f1-3 /proc/loadavg)"
