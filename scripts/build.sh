#!/usr/bin/env bash
# Installs what is missing, then configures and builds Meloria in build/
# (or $MELORIA_BUILD_DIR). Without arguments it builds everything, tests and
# benchmarks included; arguments name the only targets to build. The tree
# is configured again when its options (the build type) changed.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/setup-deps.sh"
build="${MELORIA_BUILD_DIR:-$here/build}"
"$here/scripts/configure.sh" "$build" -DCMAKE_BUILD_TYPE="${MELORIA_BUILD_TYPE:-RelWithDebInfo}"
targets=()
for target in "$@"; do targets+=(--target "$target"); done
cmake --build "$build" -j "$(nproc)" "${targets[@]}"
