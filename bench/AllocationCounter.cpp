#include "bench/AllocationCounter.h"

#if defined(MELORIA_SANITIZE)

// AddressSanitizer replaces the allocation functions itself; a second
// replacement would hand its memory to the C library. Nothing is counted.
namespace allocations {

bool counting()
{
    return false;
}

void arm()
{
}

std::size_t disarm()
{
    return 0;
}

} // namespace allocations

#else

#include <cstdlib>
#include <execinfo.h>
#include <new>
#include <unistd.h>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* pointer);
}

namespace {

thread_local bool tArmed = false;
thread_local bool tTracing = false;
thread_local std::size_t tCount = 0;
bool sTrace = std::getenv("MELORIA_ALLOC_TRACE") != nullptr;

inline void count()
{
    if (!tArmed)
        return;
    ++tCount;
    // With MELORIA_ALLOC_TRACE set, every counted allocation's call stack
    // goes to stderr, to find where the audio thread allocates.
    if (sTrace && !tTracing) {
        tTracing = true;
        void* frames[12];
        const int n = backtrace(frames, 12);
        backtrace_symbols_fd(frames, n, 2);
        write(2, "--\n", 3);
        tTracing = false;
    }
}

} // namespace

namespace allocations {

bool counting()
{
    return true;
}

void arm()
{
    tCount = 0;
    tArmed = true;
}

std::size_t disarm()
{
    tArmed = false;
    return tCount;
}

} // namespace allocations

extern "C" {

void* malloc(std::size_t size)
{
    count();
    return __libc_malloc(size);
}

void* calloc(std::size_t n, std::size_t size)
{
    count();
    return __libc_calloc(n, size);
}

void* realloc(void* pointer, std::size_t size)
{
    count();
    return __libc_realloc(pointer, size);
}

void* memalign(std::size_t alignment, std::size_t size)
{
    count();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size)
{
    count();
    void* p = __libc_memalign(alignment, size);
    if (!p)
        return 12; // ENOMEM
    *out = p;
    return 0;
}

void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    count();
    return __libc_memalign(alignment, size);
}

void free(void* pointer)
{
    __libc_free(pointer);
}

} // extern "C"

#endif // MELORIA_SANITIZE
