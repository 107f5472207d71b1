# Checked builds (see README.md, "Checked builds and fuzzing").
#
# MELORIA_SANITIZE compiles and links every target with AddressSanitizer
# (which brings LeakSanitizer) and UndefinedBehaviorSanitizer, including the
# float-to-integer conversions that overflow. Any finding ends the process
# with an error, so a test that meets one fails. Works with GCC and Clang.
#
# MELORIA_FUZZ adds the fuzz targets under fuzz/ (libFuzzer, so Clang only)
# and implies MELORIA_SANITIZE. Everything is then also compiled with the
# fuzzer's coverage instrumentation, so that the fuzzers see which paths of
# the readers an input took; the test programs of the same tree run as well
# with it, only a little slower.

option(MELORIA_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(MELORIA_FUZZ "Build the fuzz targets (Clang with libFuzzer; implies MELORIA_SANITIZE)" OFF)

if(MELORIA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT CMAKE_C_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "MELORIA_FUZZ needs Clang: configure with CC=clang CXX=clang++")
  endif()
  set(MELORIA_SANITIZE ON CACHE BOOL "Build with AddressSanitizer and UndefinedBehaviorSanitizer" FORCE)
endif()

if(MELORIA_SANITIZE)
  set(MELORIA_SANITIZERS address,undefined,float-cast-overflow)
  # UndefinedBehaviorSanitizer stays recoverable at compile time so that its
  # suppressions apply; halt_on_error makes every other finding fatal.
  add_compile_options(-fsanitize=${MELORIA_SANITIZERS} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${MELORIA_SANITIZERS})
  if(MELORIA_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link)
  endif()
  # Lets code and tests tell a checked build apart (the allocation counter of
  # bench/ steps aside, timing-bound tests get more time).
  add_compile_definitions(MELORIA_SANITIZE=1)

  # What every checked program reads at start: every finding is fatal, and
  # the checks pass over what code that is not ours does (the two
  # suppression files). Tests get these through their environment;
  # scripts/fuzz.sh exports the same.
  set(MELORIA_SANITIZER_ENV
    "ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=${CMAKE_SOURCE_DIR}/cmake/ubsan-suppressions.txt"
    "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/cmake/lsan-suppressions.txt:print_suppressions=0")
endif()

# libpd is compiled from Pure Data's own sources, which we take as they are,
# without the sanitizers and the fuzzer's coverage: instrumented, its patch
# tests ran several times slower still. Its memory still comes from
# AddressSanitizer's allocator, and our calls into libpd are checked on our
# side.
function(meloria_sanitize_third_party target)
  if(MELORIA_SANITIZE)
    target_compile_options(${target} PRIVATE -fno-sanitize=all)
  endif()
endfunction()
