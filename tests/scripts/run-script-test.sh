#!/usr/bin/env bash
# Runs copies of scripts/run.sh, build.sh and configure.sh with stand-ins for
# setup-deps.sh, cmake, jackd, jack_wait and the program, so that no real
# build, package or JACK server is touched; the last checks run a real Xvfb.
# Checks:
#  - a JACK server that cannot start ends the run with its reason and the
#    path of its log, without starting the program, and every run has a log
#    of its own; one that starts but does not answer ends it too, and is
#    stopped;
#  - the server that the run starts has a name of its own, which the program
#    is given; after the program it gets SIGTERM and the run waits until it
#    has ended;
#  - a server that already runs under the default name (the user's own) is
#    used, and left running;
#  - two runs side by side each play into a server of their own, and the end
#    of one leaves the other's server running;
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
#  - the program starts only once the run's own Xvfb answers, however slow
#    it is to start; another X server that holds the display number is never
#    taken for it: the run ends with the reason and the program does not
#    start, also when the run's Xvfb neither answers nor ends.
#
# Every process started costs on a busy machine, so the stand-ins and the
# waits here start as few as they can: they pause and wait for signals with
# reads from a FIFO that nobody writes to, and the stand-ins that must catch
# a signal a background job starts with ignored (as a real JACK server does)
# are Perl, which starts at once.
set -euo pipefail
source_dir="$1"

if [ -e /dev/snd ]; then
  echo "this machine has a sound card: run.sh starts no JACK server here"
  exit 77
fi
for tool in Xvfb xdpyinfo perl; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/setup-deps.sh installs it)" >&2; exit 1; }
done
real_xvfb="$(command -v Xvfb)"
real_xdpyinfo="$(command -v xdpyinfo)"

work="$(mktemp -d)"
# Whatever helper a failed check may have left running is ended with the
# test: the stand-ins of the JACK server and of Xvfb, and the X servers that
# still hold the displays they answered on ("display pid" in x-servers).
end_leftovers() {
  local pid display
  while read -r pid; do
    if tr '\0' ' ' <"/proc/$pid/cmdline" | grep -q -F "$work/bin/"; then
      kill -TERM "$pid" || true
    fi
  done 2>/dev/null <"$work/stub-pids" || true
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

# A pause that starts no process: a read from a FIFO that nobody writes to
# ends only by its timeout (or, without one, by a signal the reader traps).
mkfifo "$work/pause"
exec {pause_fd}<>"$work/pause"
pause() {
  read -r -t "$1" -u "$pause_fd" || true
}
# Waits until the file exists or the process with the pid given second has
# ended; at most two minutes, which only ends a hang. Fails when the file
# is not there.
await_file() {
  local file="$1" pid="$2" deadline=$((SECONDS + 120))
  while [ ! -e "$file" ] && kill -0 "$pid" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do
    pause 0.05
  done
  [ -e "$file" ]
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
# jack_wait -c [-s name]: the server of that name (JACK_DEFAULT_SERVER's, or
# "default", without one) runs while its marker file jack-running.<name>
# exists. With STUB_INT_AT=jack, the terminal's Ctrl+C comes as the server
# first answers.
cat >"$work/bin/jack_wait" <<'STUB'
#!/usr/bin/env bash
name="${JACK_DEFAULT_SERVER:-default}"
while [ "$#" -gt 0 ]; do
  if [ "$1" = "-s" ]; then name="$2"; shift; fi
  shift
done
if [ -e "$STUB_DIR/jack-running.$name" ]; then
  echo running
  if [ "${STUB_INT_AT:-}" = jack ]; then kill -INT 0; fi
else
  echo "not running"
fi
STUB
# jackd [-n name]: fails like a server on a machine that has too many, or
# like one whose name a running server has; otherwise runs until SIGTERM and
# takes a moment to end, as a real one unregistering itself. With
# STUB_JACK=silent it runs but never answers, as a frozen one. Like a real one
# it catches SIGINT (which a background job of a script starts with ignored)
# and ends on it too; it notes that it had one.
cat >"$work/bin/jackd" <<'STUB'
#!/usr/bin/perl
use strict;
use warnings;
my $stub = $ENV{STUB_DIR};
my $name = $ENV{JACK_DEFAULT_SERVER} || "default";
for (my $i = 0; $i < $#ARGV; ++$i) {
    last if $ARGV[$i] eq "-d";
    $name = $ARGV[$i + 1] if $ARGV[$i] eq "-n" || $ARGV[$i] eq "--name";
}
$| = 1;
print "jackdmp 1.9.21\nCopyright 2001-2005 Paul Davis and others.\n";
if (($ENV{STUB_JACK} || "") eq "fail") {
    print STDERR "Too many servers already active\nFailed to open server\n";
    exit 255;
}
my $marker = "$stub/jack-running.$name";
if (-e $marker) {
    print STDERR "`$name' server already active\nFailed to open server\n";
    exit 255;
}
sub note {
    open(my $f, ">>", "$stub/$_[0]") or die "$_[0]: $!";
    print $f "$_[1]\n";
    close $f;
}
sub end {
    my ($what) = @_;
    select(undef, undef, undef, 0.3);
    unlink $marker;
    note($what, $name);
    exit 0;
}
$SIG{TERM} = sub { end("jackd-ended") };
$SIG{INT} = sub { end("jackd-interrupted") };
note("stub-pids", $$);
if (($ENV{STUB_JACK} || "") ne "silent") {
    open(my $running, ">", $marker) or die "$marker: $!";
    close $running;
}
sleep while 1;
STUB
chmod +x "$work/bin/"*

build="$work/build"
mkdir -p "$build"
# The program: notes that it ran, the server it was given and whether that
# server was up then.
cat >"$build/meloria" <<'STUB'
#!/usr/bin/env bash
server="${JACK_DEFAULT_SERVER:-default}"
if [ -e "$STUB_DIR/jack-running.$server" ]; then up=with-server; else up=alone; fi
echo "$up $server" >"$STUB_DIR/program-ran"
STUB
chmod +x "$build/meloria"

# The name of the JACK server that the tests' runs find by default: no real
# server of that name runs.
default_server=meloria-run-script-test
run() {
  rm -f "$work/program-ran" "$work/jackd-ended" "$work/jackd-interrupted" "$work/cmake.log"
  local status=0
  env PATH="$work/bin:$PATH" STUB_DIR="$work" MELORIA_BUILD_DIR="$build" TMPDIR="$work/tmp" DISPLAY=:stub \
    JACK_DEFAULT_SERVER="$default_server" "$@" "$work/src/scripts/run.sh" >"$work/out" 2>&1 || status=$?
  return "$status"
}
# The name of the server that the run started (said in its output).
started_server() {
  sed -n 's/^run: no sound card; starting a JACK server with the dummy driver, named \([^ ]*\) .*/\1/p' "$1"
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

# A server that starts but does not answer ends the run once the wait for it
# is over, with the reason and without the program, and it is stopped.
if run STUB_JACK=silent; then fail "run.sh succeeded although the JACK server did not answer"; fi
cat "$work/out"
grep -q "the JACK server (pid [0-9]*) did not answer within" "$work/out" ||
  fail "a JACK server that did not answer was not named as the reason"
[ ! -e "$work/program-ran" ] || fail "the program was started although its server did not answer"
[ "$(cat "$work/jackd-ended" 2>/dev/null)" = "$(started_server "$work/out")" ] ||
  fail "the JACK server that did not answer was not stopped"

# 2. The server starts under a name of its own, which the program gets; it
# is stopped and waited for after the program.
rm -rf "$build/build.ninja" "$build/meloria-configure-options.txt" "$work/tmp/"*
run STUB_JACK=run || fail "run.sh failed with a server that starts: $(cat "$work/out")"
cat "$work/out"
server="$(started_server "$work/out")"
[ -n "$server" ] && [ "$server" != "$default_server" ] ||
  fail "the run's server has no name of its own: '$server'"
[ "$(cat "$work/program-ran" 2>/dev/null)" = "with-server $server" ] ||
  fail "the program did not run with the run's own server up: $(cat "$work/program-ran" 2>/dev/null)"
[ "$(cat "$work/jackd-ended" 2>/dev/null)" = "$server" ] || fail "run.sh ended before the JACK server had ended"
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

# A server that already runs under the default name (the user's own) is
# used, and it runs on after the run.
touch "$work/jack-running.$default_server"
run STUB_JACK=run || fail "a run with the user's own server up failed: $(cat "$work/out")"
[ "$(cat "$work/program-ran" 2>/dev/null)" = "with-server $default_server" ] ||
  fail "the program did not play into the user's own server: $(cat "$work/program-ran" 2>/dev/null)"
if grep -q "starting a JACK server" "$work/out"; then fail "a server was started beside the user's own"; fi
[ -e "$work/jack-running.$default_server" ] || fail "the run stopped the user's own server"
rm -f "$work/jack-running.$default_server"

# 4. Ctrl+C while the program runs: the terminal sends SIGINT to the whole
# foreground group, the script and the program alike. The program stub
# notes that it runs and whether its server is up, and at the Ctrl+C it
# saves (noting whether its server is still up) and ends with the status
# given. Its files carry STUB_RUN, which tells runs side by side apart.
cat >"$build/meloria" <<'STUB'
#!/usr/bin/env bash
server="${JACK_DEFAULT_SERVER:-default}"
up() {
  if [ -e "$STUB_DIR/jack-running.$server" ]; then echo "with-server $server"; else echo "alone $server"; fi
}
trap 'up >"$STUB_DIR/program-saved${STUB_RUN:-}"; exit "${STUB_EXIT_ON_INT:-0}"' INT
up >"$STUB_DIR/program-ran${STUB_RUN:-}"
exec {wait_fd}<>"$STUB_DIR/pause"
while :; do read -r -u "$wait_fd" || true; done
STUB
chmod +x "$build/meloria"
# Starts run.sh (with env's arguments: -u options first, then variables) in
# the background as the leader of a group of its own with SIGINT at its
# default (a shell would start it ignored in the background), as a terminal
# runs it in the foreground; its pid goes to run_pid, its output to the file
# in run_out (out by default).
start_in_group() {
  rm -f "$work/program-ran" "$work/program-saved" "$work/jackd-ended" "$work/jackd-interrupted"
  env "$@" PATH="$work/bin:$PATH" STUB_DIR="$work" MELORIA_BUILD_DIR="$build" TMPDIR="$work/tmp" \
    JACK_DEFAULT_SERVER="$default_server" perl -e '
use POSIX ();
$SIG{INT} = "DEFAULT";
POSIX::setsid();
exec { $ARGV[0] } @ARGV or die "$ARGV[0]: $!\n";' "$work/src/scripts/run.sh" >"${run_out:-$work/out}" 2>&1 &
  run_pid=$!
}
# Starts run.sh as start_in_group does, waits until the program runs, sends
# SIGINT to the group and gives the run's exit status.
interrupt_run() {
  start_in_group "$@"
  local pid="$run_pid" status=0
  # A run that ended before the program ran gives its status as it is.
  if ! await_file "$work/program-ran" "$pid" && kill -0 "$pid" 2>/dev/null; then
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

# 5. Two runs side by side, the second started while the first one's program
# plays: each plays into a server of its own, and the end of the first
# leaves the second's server running until the second ends.
rm -f "$work/program-ran-"* "$work/program-saved-"* "$work/jackd-ended"
run_out="$work/out-first" start_in_group STUB_JACK=run DISPLAY=:stub STUB_RUN=-first
first_pid="$run_pid"
await_file "$work/program-ran-first" "$first_pid" || fail "the first run's program did not start: $(cat "$work/out-first")"
run_out="$work/out-second" start_in_group STUB_JACK=run DISPLAY=:stub STUB_RUN=-second
second_pid="$run_pid"
await_file "$work/program-ran-second" "$second_pid" ||
  fail "the second run's program did not start beside the first: $(cat "$work/out-second")"
first_server="$(started_server "$work/out-first")"
second_server="$(started_server "$work/out-second")"
[ -n "$first_server" ] && [ -n "$second_server" ] && [ "$first_server" != "$second_server" ] ||
  fail "runs side by side did not each start a server of their own: '$first_server', '$second_server'"
[ "$(cat "$work/program-ran-first" 2>/dev/null)" = "with-server $first_server" ] ||
  fail "the first program did not play into its run's server: $(cat "$work/program-ran-first" 2>/dev/null)"
[ "$(cat "$work/program-ran-second" 2>/dev/null)" = "with-server $second_server" ] ||
  fail "the second program did not play into its run's server: $(cat "$work/program-ran-second" 2>/dev/null)"
status=0
kill -INT -- "-$first_pid" 2>/dev/null || true
wait "$first_pid" || status=$?
[ "$status" = 0 ] || fail "the first of two runs side by side ended with status $status: $(cat "$work/out-first")"
[ "$(cat "$work/jackd-ended" 2>/dev/null)" = "$first_server" ] ||
  fail "the end of the first run stopped other servers than its own: $(cat "$work/jackd-ended" 2>/dev/null)"
status=0
kill -INT -- "-$second_pid" 2>/dev/null || true
wait "$second_pid" || status=$?
cat "$work/out-first" "$work/out-second"
[ "$status" = 0 ] || fail "the second of two runs side by side ended with status $status"
[ "$(cat "$work/program-saved-second" 2>/dev/null)" = "with-server $second_server" ] ||
  fail "the end of the first run silenced the second: $(cat "$work/program-saved-second" 2>/dev/null)"
[ -z "$(ls -A "$work/tmp")" ] || fail "runs side by side kept their logs: $(ls "$work/tmp")"
rm -rf "$work/tmp/"*

# 6. No display: the program's window is on a real Xvfb, which the run says
# once. The terminal's Ctrl+C reaches the script and the program, not the
# helpers: the script ends them once the program has ended. Xvfb ends on
# SIGINT. The program saves only through its X server, as a window that is
# closed in order still speaks to its display: without it, it ends with
# status 1, unsaved. It asks the server only after the Ctrl+C, which the
# kernel hands to every process of the group in one step, so an X server
# that got it too serves no new client by then.
# Xvfb: the real one, after STUB_XVFB_DELAY seconds (as on a busy machine);
# with STUB_XVFB=never, one that neither answers nor ends until SIGTERM.
cat >"$work/bin/Xvfb" <<STUB
#!/usr/bin/env bash
real=$(printf '%q' "$real_xvfb")
STUB
cat >>"$work/bin/Xvfb" <<'STUB'
echo "$$" >>"$STUB_DIR/stub-pids"
exec {wait_fd}<>"$STUB_DIR/pause"
if [ "${STUB_XVFB:-}" = never ]; then
  echo "$$" >"$STUB_DIR/silent-xvfb-pid"
  trap 'exit 0' TERM
  while :; do read -r -u "$wait_fd" || true; done
fi
if [ -n "${STUB_XVFB_DELAY:-}" ]; then read -r -t "$STUB_XVFB_DELAY" -u "$wait_fd" || true; fi
exec {wait_fd}>&-
exec "$real" "$@"
STUB
# xdpyinfo: the real one. It notes the pid of the X server that answered
# (from the server's lock file), and with STUB_INT_AT=x the terminal's
# Ctrl+C comes as the server first answers.
cat >"$work/bin/xdpyinfo" <<STUB
#!/usr/bin/env bash
real=$(printf '%q' "$real_xdpyinfo")
STUB
cat >>"$work/bin/xdpyinfo" <<'STUB'
"$real" "$@" || exit
read -r pid <"/tmp/.X${DISPLAY#:}-lock" || true
echo "$pid" >"$STUB_DIR/xvfb-pid"
echo "${DISPLAY#:} $pid" >>"$STUB_DIR/x-servers"
if [ "${STUB_INT_AT:-}" = x ]; then kill -INT 0; fi
STUB
chmod +x "$work/bin/Xvfb" "$work/bin/xdpyinfo"
# The program: notes whether its display answered when it started.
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
if xdpyinfo >/dev/null 2>&1; then echo on-display >"$STUB_DIR/program-ran"; else echo no-display >"$STUB_DIR/program-ran"; fi
exec {wait_fd}<>"$STUB_DIR/pause"
while :; do read -r -u "$wait_fd" || true; done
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
[ "$(grep -c "virtual display :$display (Xvfb)" "$work/out")" = 1 ] ||
  fail "the window on Xvfb was not said once: $(cat "$work/out")"
grep -q "Ctrl+C here ends the program" "$work/out" || fail "how to end the program on Xvfb was not said"
[ "$(cat "$work/program-ran" 2>/dev/null)" = on-display ] || fail "the program started before its Xvfb answered"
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

# 7. An Xvfb that takes its time (seconds, as on a busy machine) still
# carries the program, which starts only once it answers.
status=0
run_x interrupt STUB_JACK=run STUB_XVFB_DELAY=7 || status=$?
[ "$status" = 0 ] || fail "a run whose Xvfb was slow to start ended with status $status"
[ "$(cat "$work/program-ran" 2>/dev/null)" = on-display ] ||
  fail "the program started before its slow Xvfb answered: $(cat "$work/program-ran" 2>/dev/null)"
[ -e "$work/program-saved" ] || fail "the program on a slow Xvfb did not save"
x_server_ended "$display" || fail "the slow Xvfb was left running after the run"
rm -rf "$work/tmp/"*

# 8. A display number that another X server holds (another run's, say): that
# server answers on it, but it is not the run's own. The run's Xvfb either
# ends on finding the number taken (here only after a while, as on a busy
# machine) or neither answers nor ends: either way the run ends with the
# reason, the program does not start, and the other server goes on.
# Once more on another number if another X server took that one first.
held=""
for _ in 1 2 3; do
  claim_display || break
  number="$claimed"
  setsid "$real_xvfb" ":$number" -screen 0 640x480x24 -nolisten tcp >"$work/held-xvfb.log" 2>&1 </dev/null &
  held_pid=$!
  echo "$number $held_pid" >>"$work/x-servers"
  deadline=$((SECONDS + 120))
  while kill -0 "$held_pid" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do
    { read -r holder <"/tmp/.X$number-lock"; } 2>/dev/null || holder=""
    if [ "$holder" = "$held_pid" ] && DISPLAY=":$number" "$real_xdpyinfo" >/dev/null 2>&1; then
      held="$number"
      break
    fi
    pause 0.1
  done
  [ -z "$held" ] || break
  kill -TERM "$held_pid" 2>/dev/null || true
  wait "$held_pid" 2>/dev/null || true
done
if [ -n "$held" ]; then
  for how in late never; do
    rm -f "$work/silent-xvfb-pid"
    status=0
    if [ "$how" = late ]; then
      start_in_group -u DISPLAY -u WAYLAND_DISPLAY MELORIA_DISPLAY="$held" STUB_JACK=run STUB_XVFB_DELAY=7
    else
      start_in_group -u DISPLAY -u WAYLAND_DISPLAY MELORIA_DISPLAY="$held" STUB_JACK=run STUB_XVFB=never
    fi
    # The program would run until it is interrupted: a run still going
    # after two minutes has started it.
    deadline=$((SECONDS + 120))
    while kill -0 "$run_pid" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do
      pause 0.1
    done
    if kill -0 "$run_pid" 2>/dev/null; then
      fail "the run went on on a display that another X server holds ($how)"
      kill -INT -- "-$run_pid" 2>/dev/null || true
    fi
    wait "$run_pid" || status=$?
    cat "$work/out"
    [ "$status" = 1 ] || fail "a run on a display that another X server holds ended with status $status ($how)"
    [ ! -e "$work/program-ran" ] || fail "the program started on another X server's display ($how)"
    if [ "$how" = late ]; then
      grep -q "Xvfb could not start on :$held" "$work/out" || fail "the held display was not named as the reason"
    else
      grep -q "Xvfb (pid [0-9]*) did not answer on :$held within" "$work/out" ||
        fail "an Xvfb that did not answer was not named as the reason"
      grep -q "another X server (pid $held_pid) holds :$held" "$work/out" ||
        fail "the X server that holds the display was not named"
      silent="$(cat "$work/silent-xvfb-pid" 2>/dev/null)"
      [ -n "$silent" ] && ! kill -0 "$silent" 2>/dev/null || fail "the Xvfb that did not answer was left running"
    fi
    kill -0 "$held_pid" 2>/dev/null || fail "the other X server did not go on ($how)"
    rm -rf "$work/tmp/"*
  done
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
