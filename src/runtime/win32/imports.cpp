// Import slots. Code compiled against the system headers calls a system
// function through a pointer named __imp_ followed by the function's
// decorated name, which an import library would otherwise provide and the
// loader fill in. Defining the pointers here, aimed at the substitutes,
// keeps every such call inside the DLL and its import table empty.
#include "runtime/win32/services.h"

#define SLOT(name, fn) \
    extern "C" decltype(&dravik::svc::fn) const slot_##fn __asm__(name); \
    decltype(&dravik::svc::fn) const slot_##fn = &dravik::svc::fn

SLOT("__imp__AddAtomA@4", addatom);
SLOT("__imp__FindAtomA@4", findatom);
SLOT("__imp__GetAtomNameA@12", atomname);
SLOT("__imp__GetLastError@0", lasterror);
SLOT("__imp__SetLastError@4", setlasterror);
SLOT("__imp__CreateSemaphoreA@16", createsem);
SLOT("__imp__ReleaseSemaphore@12", releasesem);
SLOT("__imp__WaitForSingleObject@8", waitfor);
SLOT("__imp__Sleep@4", sleep);
SLOT("__imp__TlsAlloc@0", tlsalloc);
SLOT("__imp__TlsFree@4", tlsfree);
SLOT("__imp__TlsGetValue@4", tlsget);
SLOT("__imp__TlsSetValue@8", tlsset);
SLOT("__imp__InterlockedIncrement@4", increment);
SLOT("__imp__InterlockedDecrement@4", decrement);
SLOT("__imp___assert", assertfail);

// The same substitute serves both character forms of the semaphore's name.
extern "C" decltype(&dravik::svc::createsem) const slot_createsemw
    __asm__("__imp__CreateSemaphoreW@16");
decltype(&dravik::svc::createsem) const slot_createsemw = &dravik::svc::createsem;
