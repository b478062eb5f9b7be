// What every benchmark host shares: the clock, malloc-backed memory hooks
// and elapsed seconds.
#ifndef EDITABLEISO_BENCH_BENCHUTIL_H
#define EDITABLEISO_BENCH_BENCHUTIL_H

#include "editableiso.h"

#include <chrono>
#include <stdlib.h>

namespace bench {

using clk = std::chrono::steady_clock;

// Memory hooks over the process's allocator.
inline void* EDITABLEISO_CALL hostalloc(uint32_t n) { return malloc(n); }
inline void EDITABLEISO_CALL hostfree(void* p) { free(p); }

// Returns the seconds elapsed since a.
inline double seconds(clk::time_point a)
{
    return std::chrono::duration<double>(clk::now() - a).count();
}

} // namespace bench

#endif
