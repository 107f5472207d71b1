#!/usr/bin/env bash
# Configures a build tree with the given CMake options, and configures it
# again whenever they differ from the options it was last configured with:
# an existing tree otherwise keeps its old options without a word. The
# options are kept in the tree as meloria-configure-options.txt.
#
#   scripts/configure.sh <build dir> [cmake option ...]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$1"
shift
options_file="$build/meloria-configure-options.txt"
wanted="$(printf '%s\n' -G Ninja "$@")"

if [ -f "$build/build.ninja" ] && [ -f "$options_file" ] && [ "$(cat "$options_file")" = "$wanted" ]; then
  exit 0
fi
if [ -f "$build/build.ninja" ]; then
  echo "build: configuring $build again; its options were:"
  sed 's/^/build:   /' "$options_file" 2>/dev/null || echo "build:   (not recorded)"
fi
cmake -S "$here" -B "$build" -G Ninja "$@"
printf '%s\n' "$wanted" >"$options_file"
