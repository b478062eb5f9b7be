// The exit table and the registration of exit handlers. The compiler
// registers each static object's destructor with atexit; registration
// records nothing and fails, so the table stays empty and no static
// destructor runs at unload.
#include "runtime/memory.h"
#include "runtime/win32/runtime.h"

namespace {

typedef void (*exitfn)();

const size_t maxexits = 32;
exitfn* table = nullptr;
size_t count = 0;

} // namespace

extern "C" int atexit(exitfn fn)
{
    (void)fn;
    return -1;
}

namespace dravik {
namespace rt {

bool exits_init() noexcept
{
    table = static_cast<exitfn*>(liballoc(maxexits * sizeof(exitfn)));
    count = 0;
    return table != nullptr;
}

void exits_run() noexcept
{
    while (count > 0)
        table[--count]();
    libfree(table);
    table = nullptr;
}

} // namespace rt
} // namespace dravik
