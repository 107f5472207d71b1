#pragma once

#include <QDebug>

#include <atomic>

// Whether debug traces are wanted. Debug messages never reach the log file;
// they matter only when the program runs with diagnostic options (which echo
// them) or in tests. Code on the audio thread composes its traces only while
// this is on, so that in normal play it neither formats nor allocates for
// messages nobody reads.
//
// Threads: any; the flag is atomic.
namespace diagnostics {

inline std::atomic<bool>& tracingFlag()
{
    static std::atomic<bool> flag{false};
    return flag;
}

inline bool tracing()
{
    return tracingFlag().load(std::memory_order_relaxed);
}

inline void setTracing(bool on)
{
    tracingFlag().store(on, std::memory_order_relaxed);
}

} // namespace diagnostics

// A debug message that is only composed while tracing is on.
#define MELORIA_TRACE                                                                                            \
    if (!diagnostics::tracing()) {                                                                               \
    } else                                                                                                       \
        qDebug()
