#!/usr/bin/env bash
# Runs every fuzz target for a bounded time, each over its corpus
# (tests/data/fuzz/<name>/ and the nasty files of its reader). Usage:
#
#   scripts/fuzz.sh [seconds per target] [name ...]     (default 30 s, all)
#
# It builds the checked tree (build-asan/, Clang with libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer) through
# scripts/test-sanitize.sh's configuration when needed. Any crash, hang,
# leak or undefined behaviour ends that target with its input saved under
# build-asan/fuzz/findings/<name>/ and makes the script fail. New inputs
# that reach new code go to build-asan/fuzz/corpus/<name>/, not into the
# checkout; copy the interesting ones into tests/data/fuzz/<name>/ by hand.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-30}"
shift || true
build="${MELORIA_SANITIZE_BUILD_DIR:-$here/build-asan}"
MELORIA_CONFIGURE_ONLY=1 "$here/scripts/test-sanitize.sh"
cmake --build "$build" -j "$(nproc)" --target $(awk '{print $1 "_fuzzer"}' "$build/fuzz/targets.txt")

# The settings that every checked program runs with (see cmake/Sanitizers.cmake).
export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$here/cmake/ubsan-suppressions.txt"
export LSAN_OPTIONS="suppressions=$here/cmake/lsan-suppressions.txt:print_suppressions=0"
export QT_QPA_PLATFORM=offscreen

failed=()
ran=0
while read -r name corpus; do
  if [ "$#" -gt 0 ] && [[ " $* " != *" $name "* ]]; then continue; fi
  work="$build/fuzz/corpus/$name"
  findings="$build/fuzz/findings/$name"
  mkdir -p "$work" "$findings"
  dict=()
  [ -f "$here/fuzz/$name.dict" ] && dict=(-dict="$here/fuzz/$name.dict")
  ran=$((ran + 1))
  echo "fuzz: $name for ${seconds} s"
  # -timeout: one input that takes longer is a hang; -rss_limit_mb: one that
  # needs more memory is a finding too. The corpus folders after the first
  # are read only.
  # shellcheck disable=SC2086
  if ! "$build/fuzz/${name}_fuzzer" "${dict[@]}" -max_total_time="$seconds" -timeout=10 \
        -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 -artifact_prefix="$findings/" \
        "$work" $corpus >"$build/fuzz/$name.log" 2>&1; then
    failed+=("$name")
    echo "fuzz: $name FOUND A FAULT; its input is in $findings/; the end of its log:"
    tail -n 60 "$build/fuzz/$name.log"
  else
    grep -E '^stat::number_of_executed_units|^Done' "$build/fuzz/$name.log" | sed "s/^/fuzz: $name: /" || true
  fi
done <"$build/fuzz/targets.txt"

echo "fuzz: $((ran - ${#failed[@]})) passed, ${#failed[@]} failed"
if [ "${#failed[@]}" -gt 0 ]; then
  echo "fuzz: findings in ${failed[*]}"
  exit 1
fi
if [ "$ran" -eq 0 ]; then
  echo "fuzz: no target ran" >&2
  exit 1
fi
echo "fuzz: every target ran ${seconds} s without a finding"
