#!/usr/bin/env bash
# Builds the checked tree build-asan/ (Clang; AddressSanitizer with its leak
# check and UndefinedBehaviorSanitizer with float-to-integer overflows; the
# fuzz targets) and runs every test in it. Any finding of a sanitizer fails
# the test that met it. Extra arguments go to ctest. Safe to repeat; it
# installs what is missing first (scripts/setup-deps.sh).
#
# The checked programs run several times slower. The voice patch tests with
# 128 voices at once (pd_patches_test's AllVoicesAtOnceStayBelowFullScale)
# are left to the plain run of scripts/test.sh: they only measure levels,
# which the sanitizers cannot change, and take minutes here.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/setup-deps.sh"
build="${MELORIA_SANITIZE_BUILD_DIR:-$here/build-asan}"
if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE="${MELORIA_BUILD_TYPE:-RelWithDebInfo}" -DMELORIA_FUZZ=ON
fi
if [ -n "${MELORIA_CONFIGURE_ONLY:-}" ]; then
  exit 0
fi
cmake --build "$build" -j "$(nproc)"
cd "$build"
ctest --output-on-failure --timeout 1800 -j "$(nproc)" \
  -E 'AllVoicesAtOnceStayBelowFullScale' "$@"
