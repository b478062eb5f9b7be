// The C++ runtime's exception globals (the chain of caught exceptions and
// the count of uncaught ones) in a plain static instead of the runtime's
// thread-local block. A thread-local block would make the shared library
// carry a TLS segment, and when it is loaded with dlopen the C library
// takes that block with the process's malloc on the first exception of
// every thread. One thread at a time calls into the library, so one set
// of globals serves them all, as in the Windows DLL.
#include <cxxabi.h>

namespace __cxxabiv1 {

// The runtime's layout of the globals (its unwind-cxx.h).
struct __cxa_eh_globals {
    void* caughtExceptions;
    unsigned int uncaughtExceptions;
#ifdef __ARM_EABI_UNWINDER__
    void* propagatingExceptions;
#endif
};

namespace {

__cxa_eh_globals globals;

} // namespace

extern "C" __cxa_eh_globals* __cxa_get_globals() noexcept
{
    return &globals;
}

extern "C" __cxa_eh_globals* __cxa_get_globals_fast() noexcept
{
    return &globals;
}

} // namespace __cxxabiv1
