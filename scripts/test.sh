#!/usr/bin/env bash
# Builds Meloria and runs every test. Safe to repeat on a fresh Debian 12
# machine: it installs what is missing first. Tests that need audio or MIDI
# start and stop their own JACK server with the dummy driver.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/build.sh"
build="${MELORIA_BUILD_DIR:-$here/build}"
cd "$build"
# The run has JACK's machine-wide state to itself (a /dev/shm and System V
# IPC of its own), so nothing a test leaves there outlives the run.
"$here/tests/jack/own-world.sh" ctest --output-on-failure --timeout 600 -j "$(nproc)" "$@"
