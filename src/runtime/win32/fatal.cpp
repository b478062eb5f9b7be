// Fatal runtime errors: the error output, abort, the terminate handler
// and the handler of a call of a pure virtual operation. No host input
// leads here: every exception of the library is caught at the boundary.
// Replacing the runtime's verbose terminate handler also keeps its
// demangler and its writes to the error output out of the DLL.
#include "runtime/win32/runtime.h"

namespace dravik {
namespace rt {

int errout(const char* text, size_t len) noexcept
{
    (void)text;
    (void)len;
    return 0;
}

void hang() noexcept
{
    volatile bool forever = true;
    while (forever) {
    }
    __builtin_unreachable();
}

} // namespace rt
} // namespace dravik

extern "C" void abort()
{
    dravik::rt::hang();
}

namespace __gnu_cxx {

void __verbose_terminate_handler()
{
    dravik::rt::hang();
}

} // namespace __gnu_cxx

extern "C" void __cxa_pure_virtual()
{
    const char msg[] = "pure virtual method called\n";
    dravik::rt::errout(msg, sizeof msg - 1);
    dravik::rt::hang();
}
