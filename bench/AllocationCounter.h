#pragma once

#include <cstddef>

// Counts heap allocations (malloc, calloc, realloc, aligned allocations and
// C++'s operator new) made by the calling thread while it is armed. The
// counter replaces the C library's allocation entry points for the whole
// program and forwards every call; only the armed thread is counted.
namespace allocations {

void arm();
// Stops counting and returns the allocations since arm().
std::size_t disarm();

} // namespace allocations
