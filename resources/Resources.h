#pragma once

// Registers the compiled-in resources (":/icons/..."). The resources live in
// a static library, whose registration the linker would otherwise drop; every
// window that uses them calls this first. Safe to call more than once.
//
// Threads: GUI thread.
void initMeloriaResources();
