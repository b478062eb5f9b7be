// Static construction. The compiler puts a pointer to each translation
// unit's initialiser in .ctors; the default linker script gathers them
// into the list at __CTOR_LIST__: a word -1, the pointers, a word 0. The
// compiler expects them called from the last to the first: libraries
// linked later are thus initialised before the objects that use them, and
// prioritised initialisers (.ctors.N, sorted after the plain ones) first.
#include "runtime/win32/runtime.h"

typedef void (*ctorfn)();

// The linker's symbol, named as it is in the object files.
extern "C" ctorfn ctorlist[] __asm__("___CTOR_LIST__");

namespace dravik {
namespace rt {

void ctors_run() noexcept
{
    size_t n = 0;
    while (ctorlist[n + 1])
        ++n;
    for (; n > 0; --n)
        ctorlist[n]();
}

} // namespace rt
} // namespace dravik
