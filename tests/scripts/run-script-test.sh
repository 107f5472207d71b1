#!/usr/bin/env bash
# Runs copies of scripts/run.sh, build.sh and configure.sh with stand-ins for
# setup-deps.sh, cmake, jackd, jack_wait and the program, so that no real
# build, package or JACK server is touched; the last checks run a real Xvfb.
# Checks:
#  - a JACK server that cannot start ends the run with its reason and the
#    path of its log, without starting the program, and every run has a log
#    of its own;
#  - after the program the server gets SIGTERM and the run waits until it
#    has ended;
#  - the run builds only the program; a tree is configured when it is new
#    and when its options changed, and not otherwise;
#  - Ctrl+C in the terminal while the program runs: a program that saves
#    and ends with status 0 is a normal end of the run (no logs kept), one
#    that fails is not;
#  - a window on Xvfb is said once, with how to end the program;
#  - the terminal's Ctrl+C does not reach the helpers: on a real Xvfb, a
#    program that needs its X server to save still has it after Ctrl+C, and
#    a Ctrl+C before the program runs ends the run with both helpers stopped
#    by the script;
#  - another X server that holds the display number is never taken for the
#    run's own Xvfb: the run ends with the reason and the program does not
#    start.
set -euo pipefail
source_dir="$1"

if [ -e /dev/snd ]; then
  echo "this machine has a sound card: run.sh starts no JACK server here"
  exit 77
fi
for tool in Xvfb xdpyinfo; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/setup-deps.sh installs it)" >&2; exit 1; }
done

work="$(mktemp -d)"
# Whatever helper a failed check may have left running is ended with the
# test: the JACK server stand-ins, and the X servers that still hold the
# displays they answered on ("display pid" in x-servers).
end_leftovers() {
  local pid display
  while read -r pid; do
    if tr '\0' ' ' <"/proc/$pid/cmdline" | grep -q -F "$work/bin/jackd"; then
      kill -TERM "$pid" || true
    fi
  done 2>/dev/null <"$work/jackd-pids" || true
  while read -r display pid; do
    if [ "$(tr -d ' ' 2>/dev/null <"/tmp/.X$display-lock")" = "$pid" ]; then
      kill -TERM "$pid" 2>/dev/null || true
    fi
  done 2>/dev/null <"$work/x-servers" || true
  rm -rf "$work"
}
trap end_leftovers EXIT
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

# A checkout of the three scripts with a setup step that does nothing.
mkdir -p "$work/src/scripts" "$work/bin" "$work/tmp"
cp "$source_dir/scripts/run.sh" "$source_dir/scripts/build.sh" "$source_dir/scripts/configure.sh" "$work/src/scripts/"
printf '#!/bin/sh\nexit 0\n' >"$work/src/scripts/setup-deps.sh"
chmod +x "$work/src/scripts/"*.sh

# cmake: notes its arguments; configuring writes build.ninja.
cat >"$work/bin/cmake" <<'STUB'
#!/usr/bin/env bash
echo "$*" >>"$STUB_DIR/cmake.log"
while [ "$#" -gt 0 ]; do
  if [ "$1" = "-B" ]; then mkdir -p "$2"; touch "$2/build.ninja"; fi
  shift
done
STUB
# jack_wait -c: a server runs while its marker file exists. With
# STUB_INT_AT=jack, the terminal's Ctrl+C comes as the server first answers.
cat >"$work/bin/jack_wait" <<'STUB'
#!/usr/bin/env bash
if [ -e "$STUB_DIR/jack-running" ]; then
  echo running
  if [ "${STUB_INT_AT:-}" = jack ]; then kill -INT 0; fi
else
  echo "not running"
fi
STUB
# jackd: fails like a server on a machine that has too many, or runs until
# SIGTERM and takes a moment to end, as a real one unregistering itself.
# Like a real one it catches SIGINT (which a background job of a script
# starts with ignored) and ends on it too; it notes that it had one.
cat >"$work/bin/jackd" <<'STUB'
#!/usr/bin/env python3
import os, signal, sys, time
stub = os.environ["STUB_DIR"]
print("jackdmp 1.9.21")
print("Copyright 2001-2005 Paul Davis and others.", flush=True)
if os.environ.get("STUB_JACK") == "fail":
    print("Too many servers already active", file=sys.stderr)
    print("Failed to open server", file=sys.stderr)
    sys.exit(255)

def note(name):
    with open(os.path.join(stub, name), "w") as f:
        f.write(f"{name}\n")

def end(note_when_ended):
    time.sleep(0.3)
    os.remove(os.path.join(stub, "jack-running"))
    if note_when_ended:
        note(note_when_ended)
    sys.exit(0)

def interrupted(*_):
    note("jackd-interrupted")
    end(None)

signal.signal(signal.SIGTERM, lambda *_: end("jackd-ended"))
signal.signal(signal.SIGINT, interrupted)
with open(os.path.join(stub, "jackd-pids"), "a") as f:
    f.write(f"{os.getpid()}\n")
open(os.path.join(stub, "jack-running"), "w").close()
while True:
    signal.pause()
STUB
chmod +x "$work/bin/"*

build="$work/build"
mkdir -p "$build"
# The program: notes that it ran and whether the server was up then.
cat >"$build/meloria" <<'STUB'
#!/usr/bin/env bash
if [ -e "$STUB_DIR/jack-running" ]; then echo with-server >"$STUB_DIR/program-ran"; else echo alone >"$STUB_DIR/program-ran"; fi
STUB
chmod +x "$build/meloria"

run() {
  rm -f "$work/program-ran" "$work/jackd-ended" "$work/jackd-interrupted" "$work/cmake.log"
  local status=0
  env PATH="$work/bin:$PATH" STUB_DIR="$work" MELORIA_BUILD_DIR="$build" TMPDIR="$work/tmp" DISPLAY=:stub \
    JACK_DEFAULT_SERVER=meloria-run-script-test "$@" "$work/src/scripts/run.sh" >"$work/out" 2>&1 || status=$?
  return "$status"
}

# 1. The server cannot start.
logs=()
for attempt in 1 2; do
  if run STUB_JACK=fail; then fail "run.sh succeeded although the JACK server could not start"; fi
  cat "$work/out"
  grep -q "Too many servers already active" "$work/out" || fail "the server's reason is not said"
  log="$(sed -n 's/^run: its log is //p' "$work/out")"
  if [ -z "$log" ] || ! grep -q "Too many servers already active" "$log"; then
    fail "the path of the server's log is not said, or the log lacks the reason ($log)"
  fi
  [ ! -e "$work/program-ran" ] || fail "the program was started without a server"
  logs+=("$log")
done
[ "${logs[0]}" != "${logs[1]}" ] || fail "two runs wrote the same log ${logs[0]}"

# 2. The server starts; it is stopped and waited for after the program.
rm -rf "$build/build.ninja" "$build/meloria-configure-options.txt" "$work/tmp/"*
run STUB_JACK=run || fail "run.sh failed with a server that starts: $(cat "$work/out")"
cat "$work/out"
[ "$(cat "$work/program-ran" 2>/dev/null)" = with-server ] || fail "the program did not run with the server up"
[ -e "$work/jackd-ended" ] || fail "run.sh ended before the JACK server had ended"
[ -z "$(ls -A "$work/tmp")" ] || fail "a run that went well left its logs: $(ls "$work/tmp")"

# 3. Building: only the program; configured when new or changed.
grep -q -- "-B $build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo" "$work/cmake.log" ||
  fail "a new tree was not configured: $(cat "$work/cmake.log")"
grep -q -- "--build $build -j [0-9]* --target meloria\$" "$work/cmake.log" ||
  fail "the run built more than the program: $(cat "$work/cmake.log")"
run STUB_JACK=run || fail "a second run failed"
if grep -q -- "-B $build" "$work/cmake.log"; then fail "an unchanged tree was configured again"; fi
run STUB_JACK=run MELORIA_BUILD_TYPE=Debug || fail "a run with another build type failed"
grep -q -- "-B $build -G Ninja -DCMAKE_BUILD_TYPE=Debug" "$work/cmake.log" ||
  fail "a changed build type did not configure the tree again: $(cat "$work/cmake.log")"
grep -q "configuring $build again" "$work/out" || fail "reconfiguring was not said"

# 4. Ctrl+C while the program runs: the terminal sends SIGINT to the whole
# foreground group, the script and the program alike. The program stub
# saves and ends with the status given, once it has noted that it runs.
cat >"$build/meloria" <<'STUB'
#!/usr/bin/env bash
trap 'echo saved >"$STUB_DIR/program-saved"; exit "${STUB_EXIT_ON_INT:-0}"' INT
echo running >"$STUB_DIR/program-ran"
while :; do sleep 0.05; done
STUB
chmod +x "$build/meloria"
# Starts run.sh (with env's arguments: -u options first, then variables) in
# the background as the leader of a group of its own with SIGINT at its
# default (a shell would start it ignored in the background), as a terminal
# runs it in the foreground; its pid goes to run_pid.
start_in_group() {
  rm -f "$work/program-ran" "$work/program-saved" "$work/jackd-ended" "$work/jackd-interrupted"
  env "$@" PATH="$work/bin:$PATH" STUB_DIR="$work" MELORIA_BUILD_DIR="$build" TMPDIR="$work/tmp" \
    JACK_DEFAULT_SERVER=meloria-run-script-test python3 -c '
import os, signal, sys
signal.signal(signal.SIGINT, signal.SIG_DFL)
os.setsid()
os.execvp(sys.argv[1], sys.argv[1:])' "$work/src/scripts/run.sh" >"$work/out" 2>&1 &
  run_pid=$!
}
# Starts run.sh as start_in_group does, waits until the program runs, sends
# SIGINT to the group and gives the run's exit status.
interrupt_run() {
  start_in_group "$@"
  local pid="$run_pid" status=0
  for _ in $(seq 1 600); do
    [ -e "$work/program-ran" ] || ! kill -0 "$pid" 2>/dev/null && break
    sleep 0.05
  done
  # A run that ended before the program ran gives its status as it is.
  if [ ! -e "$work/program-ran" ] && kill -0 "$pid" 2>/dev/null; then
    fail "the program did not start: $(cat "$work/out")"
    kill -- "-$pid" 2>/dev/null
  fi
  kill -INT -- "-$pid" 2>/dev/null || true
  wait "$pid" || status=$?
  return "$status"
}
rm -rf "$work/tmp/"*
status=0
interrupt_run STUB_JACK=run DISPLAY=:stub || status=$?
cat "$work/out"
[ "$status" = 0 ] || fail "a run ended by Ctrl+C after the program saved ended with status $status"
[ -e "$work/program-saved" ] || fail "the program did not get the terminal's Ctrl+C"
if grep -q "the logs of this run are in" "$work/out"; then fail "a run ended by Ctrl+C was reported as failed"; fi
[ -z "$(ls -A "$work/tmp")" ] || fail "a run ended by Ctrl+C kept its logs: $(ls "$work/tmp")"
[ -e "$work/jackd-ended" ] || fail "the JACK server was not stopped after Ctrl+C"
if grep -q "virtual display" "$work/out"; then fail "a run on a real display spoke of Xvfb"; fi

status=0
interrupt_run STUB_JACK=run DISPLAY=:stub STUB_EXIT_ON_INT=3 || status=$?
[ "$status" = 3 ] || fail "a program that failed at Ctrl+C gave the run status $status instead of 3"
grep -q "the logs of this run are in" "$work/out" || fail "a failed end after Ctrl+C did not keep the logs"
rm -rf "$work/tmp/"*

# 5. No display: the program's window is on Xvfb, which the run says once.
cat >"$work/bin/Xvfb" <<'STUB'
#!/usr/bin/env bash
trap 'exit 0' TERM
touch "$STUB_DIR/xvfb-running"
while :; do sleep 0.05; done
STUB
cat >"$work/bin/xdpyinfo" <<'STUB'
#!/usr/bin/env bash
[ -e "$STUB_DIR/xvfb-running" ]
STUB
chmod +x "$work/bin/Xvfb" "$work/bin/xdpyinfo"
status=0
interrupt_run -u DISPLAY -u WAYLAND_DISPLAY STUB_JACK=run MELORIA_DISPLAY=91 || status=$?
cat "$work/out"
[ "$status" = 0 ] || fail "a run on Xvfb ended by Ctrl+C ended with status $status"
[ "$(grep -c "virtual display :91 (Xvfb)" "$work/out")" = 1 ] ||
  fail "the window on Xvfb was not said once: $(cat "$work/out")"
grep -q "Ctrl+C here ends the program" "$work/out" || fail "how to end the program on Xvfb was not said"
rm -rf "$work/tmp/"*

# 6. The terminal's Ctrl+C reaches the script and the program, not the
# helpers: the script ends them once the program has ended. Here the X server
# is a real Xvfb, which ends on SIGINT. The program saves only through its X
# server, as a window that is closed in order still speaks to its display:
# without it, it ends with status 1, unsaved. It asks the server only after
# the Ctrl+C, which the kernel hands to every process of the group in one
# step, so an X server that got it too serves no new client by then.
rm -f "$work/bin/Xvfb"
# xdpyinfo: the real one. It notes the pid of the X server that answered
# (from the server's lock file), and with STUB_INT_AT=x the terminal's
# Ctrl+C comes as the server first answers.
{
  echo '#!/usr/bin/env bash'
  echo "real=$(printf '%q' "$(command -v xdpyinfo)")"
  cat <<'STUB'
"$real" "$@" || exit
pid="$(tr -d ' ' 2>/dev/null <"/tmp/.X${DISPLAY#:}-lock")" || true
echo "$pid" >"$STUB_DIR/xvfb-pid"
echo "${DISPLAY#:} $pid" >>"$STUB_DIR/x-servers"
if [ "${STUB_INT_AT:-}" = x ]; then kill -INT 0; fi
STUB
} >"$work/bin/xdpyinfo"
chmod +x "$work/bin/xdpyinfo"
cat >"$build/meloria" <<'STUB'
#!/usr/bin/env bash
save() {
  if xdpyinfo >/dev/null 2>&1; then
    echo saved >"$STUB_DIR/program-saved"
    exit 0
  fi
  echo "The X11 connection broke" >&2
  exit 1
}
trap save INT
echo running >"$STUB_DIR/program-ran"
while :; do sleep 0.05; done
STUB
chmod +x "$build/meloria"
# Claims a display number that no X server holds and that no other run of
# this test (a CI run beside this one, say) has claimed, into claimed: a
# lock on a file of that number, held until this test ends.
claimed=""
claim_display() {
  local n fd
  for n in $(seq 200 299); do
    if [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; then continue; fi
    exec {fd}>>"/tmp/.meloria-run-script-test-display-$n"
    if flock -n "$fd"; then
      claimed="$n"
      return 0
    fi
    exec {fd}>&-
  done
  return 1
}
# Whether the X server of display $1 (pid in xvfb-pid) has ended: it no
# longer holds the display (which another run may hold by now) and is gone.
x_server_ended() {
  local pid
  pid="$(cat "$work/xvfb-pid" 2>/dev/null)" || return 0
  [ "$(tr -d ' ' 2>/dev/null <"/tmp/.X$1-lock")" != "$pid" ] && ! kill -0 "$pid" 2>/dev/null
}
# Runs run.sh without a display, so that it starts Xvfb on a free display
# number (in display): "interrupt" ends the program with Ctrl+C as
# interrupt_run does, "wait" waits until the run ends by itself. Once more on
# another number if another X server took that one first.
run_x() {
  local how="$1" status
  shift
  for _ in 1 2 3; do
    claim_display || { fail "no free display number"; return 1; }
    display="$claimed"
    rm -f "$work/xvfb-pid"
    status=0
    if [ "$how" = interrupt ]; then
      interrupt_run -u DISPLAY -u WAYLAND_DISPLAY MELORIA_DISPLAY="$display" "$@" || status=$?
    else
      start_in_group -u DISPLAY -u WAYLAND_DISPLAY MELORIA_DISPLAY="$display" "$@"
      wait "$run_pid" || status=$?
    fi
    grep -q "Xvfb could not start" "$work/out" || break
    # The failed attempt kept its logs, as a failed run does.
    cat "$work/out"
    rm -rf "$work/tmp/"*
  done
  cat "$work/out"
  return "$status"
}

# Ctrl+C while the program runs: it saves through the X server.
status=0
run_x interrupt STUB_JACK=run || status=$?
[ "$status" = 0 ] || fail "a run on a real Xvfb ended by Ctrl+C ended with status $status"
[ -e "$work/program-saved" ] || fail "the program lost its X server to the Ctrl+C before it had saved"
if [ -e "$work/jackd-interrupted" ]; then fail "the JACK server got the terminal's Ctrl+C"; fi
[ -e "$work/jackd-ended" ] || fail "the JACK server was not stopped after the program on Xvfb"
x_server_ended "$display" || fail "Xvfb was left running after the run"
[ -z "$(ls -A "$work/tmp")" ] || fail "a run on Xvfb ended by Ctrl+C kept its logs: $(ls "$work/tmp")"

# Ctrl+C before the program runs, as the JACK server answers and as the X
# server answers: the run ends at once, with the helpers it started stopped.
for point in jack x; do
  status=0
  run_x wait STUB_JACK=run STUB_INT_AT="$point" || status=$?
  [ "$status" = 130 ] || fail "Ctrl+C as the $point server answered gave the run status $status instead of 130"
  [ ! -e "$work/program-ran" ] || fail "the program started after Ctrl+C as the $point server answered"
  if [ -e "$work/jackd-interrupted" ]; then fail "the JACK server got the terminal's Ctrl+C ($point)"; fi
  [ -e "$work/jackd-ended" ] || fail "the JACK server was not stopped after Ctrl+C as the $point server answered"
  if [ "$point" = x ]; then
    [ -e "$work/xvfb-pid" ] || fail "Xvfb did not answer: $(cat "$work/out")"
    x_server_ended "$display" || fail "Xvfb was left running after Ctrl+C as it answered"
  elif grep -q "starting Xvfb" "$work/out"; then
    fail "Xvfb was started after Ctrl+C as the JACK server answered"
  fi
  rm -rf "$work/tmp/"*
done

# 7. A display number that another X server holds (another run's, say): that
# server answers on it, but it is not the run's own, which ends at once. The
# run ends with the reason, the program does not start, and the other server
# goes on.
# Once more on another number if another X server took that one first.
held=""
for _ in 1 2 3; do
  claim_display || break
  number="$claimed"
  setsid Xvfb ":$number" -screen 0 640x480x24 -nolisten tcp >"$work/held-xvfb.log" 2>&1 </dev/null &
  held_pid=$!
  echo "$number $held_pid" >>"$work/x-servers"
  for _ in $(seq 1 100); do
    kill -0 "$held_pid" 2>/dev/null || break
    if [ "$(tr -d ' ' 2>/dev/null <"/tmp/.X$number-lock")" = "$held_pid" ] &&
      DISPLAY=":$number" xdpyinfo >/dev/null 2>&1; then
      held="$number"
      break
    fi
    sleep 0.1
  done
  [ -z "$held" ] || break
  kill -TERM "$held_pid" 2>/dev/null || true
  wait "$held_pid" 2>/dev/null || true
done
if [ -n "$held" ]; then
  # The run's own Xvfb comes up late, as on a busy machine, while the other
  # server answers at once.
  {
    echo '#!/usr/bin/env bash'
    echo 'sleep 1'
    echo "exec $(printf '%q' "$(command -v Xvfb)") \"\$@\""
  } >"$work/bin/Xvfb"
  chmod +x "$work/bin/Xvfb"
  status=0
  start_in_group -u DISPLAY -u WAYLAND_DISPLAY MELORIA_DISPLAY="$held" STUB_JACK=run
  # The program would run until it is interrupted: a run still going after
  # half a minute has started it.
  for _ in $(seq 1 600); do
    kill -0 "$run_pid" 2>/dev/null || break
    sleep 0.05
  done
  if kill -0 "$run_pid" 2>/dev/null; then
    fail "the run went on on a display that another X server holds"
    kill -INT -- "-$run_pid" 2>/dev/null || true
  fi
  wait "$run_pid" || status=$?
  rm -f "$work/bin/Xvfb"
  cat "$work/out"
  [ "$status" = 1 ] || fail "a run on a display that another X server holds ended with status $status"
  grep -q "Xvfb could not start on :$held" "$work/out" || fail "the held display was not named as the reason"
  [ ! -e "$work/program-ran" ] || fail "the program started on another X server's display"
  kill -0 "$held_pid" 2>/dev/null || fail "the other X server did not go on"
  kill -TERM "$held_pid" 2>/dev/null || true
  wait "$held_pid" 2>/dev/null || true
else
  fail "no X server could be started to hold a display number: $(cat "$work/held-xvfb.log")"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all checks passed"
