// Runtime services replaced inside the shared library so that the
// statically linked C++ runtime neither writes to the error output nor
// reaches the C library's allocator: the terminate handler (whose verbose
// form demangles names into freshly allocated memory) and the message
// catalogue lookup of the runtime's exception texts.
#include <stdlib.h>

namespace __gnu_cxx {

// No host input leads here: every exception is caught at the boundary.
void __verbose_terminate_handler()
{
    abort();
}

} // namespace __gnu_cxx

extern "C" char* gettext(const char* msgid)
{
    return const_cast<char*>(msgid);
}

// A call of a pure virtual operation: a bug, never host input.
extern "C" void __cxa_pure_virtual()
{
    abort();
}
