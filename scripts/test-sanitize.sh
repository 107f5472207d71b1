#!/usr/bin/env bash
# Builds the checked tree build-asan/ (Clang; AddressSanitizer with its leak
# check and UndefinedBehaviorSanitizer with float-to-integer overflows; the
# fuzz targets) and runs every test in it. Any finding of a sanitizer fails
# the test that met it. Extra arguments go to ctest. Safe to repeat; it
# installs what is missing first (scripts/setup-deps.sh).
#
# The checked programs run several times slower, and so does opening the
# 128-voice main patch (Pure Data grows its buffers by realloc, which
# AddressSanitizer's allocator always copies) and playing it. Tests that
# start the program or wait on it wait only up to their hang guards, which
# the checked build makes longer, so they run here too. Left to the plain
# run of scripts/test.sh: the three that only measure levels and loading
# inside libpd, which is not instrumented (here they take minutes instead of
# seconds and find nothing more), and the two that hold processor time to a
# measure (a voice patch's few milliseconds sounding against silent, and
# each call of the audio callback against the length of its buffer), which
# the several times slower instrumented code may miss on a busy machine.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/setup-deps.sh"
build="${MELORIA_SANITIZE_BUILD_DIR:-$here/build-asan}"
CC=clang CXX=clang++ "$here/scripts/configure.sh" "$build" \
  -DCMAKE_BUILD_TYPE="${MELORIA_BUILD_TYPE:-RelWithDebInfo}" -DMELORIA_FUZZ=ON
if [ -n "${MELORIA_CONFIGURE_ONLY:-}" ]; then
  exit 0
fi
cmake --build "$build" -j "$(nproc)"
cd "$build"
plain_only=(
  'pd_patches_test\.PatchTest\.EveryVoicePatchLoadsInEveryMainPatch$'
  'pd_patches_test\..*AllVoicesAtOnceStayBelowFullScale'
  'player_core_test\.PlayerCore\.ManyVoicesStayBelowFullScale$'
  'pd_patches_test\..*SilentSlotsStopComputing'
  'audio_output_test\.AudioOutputTest\.PatchChangesKeepEveryCallbackWithinItsBuffer$'
)
# Like scripts/test.sh, the run has JACK's machine-wide state to itself.
"$here/tests/jack/own-world.sh" ctest --output-on-failure --timeout 1800 -j "$(nproc)" -E "$(IFS='|'; echo "${plain_only[*]}")" "$@"
