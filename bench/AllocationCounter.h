#pragma once

#include <cstddef>

// Counts heap allocations (malloc, calloc, realloc, aligned allocations and
// C++'s operator new) made by the calling thread while it is armed. The
// counter replaces the C library's allocation entry points for the whole
// program and forwards every call; only the armed thread is counted.
//
// In a build with AddressSanitizer (MELORIA_SANITIZE) the sanitizer owns the
// allocation functions: the counter steps aside, replaces nothing and counts
// nothing, and counting() says so.
namespace allocations {

// Whether allocations are counted in this build.
bool counting();

void arm();
// Stops counting and returns the allocations since arm().
std::size_t disarm();

} // namespace allocations
