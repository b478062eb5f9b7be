// Registration of the DLL's exception frame tables with the unwinder, in
// place of the mingw start files, which would look the unwinder up in
// another module.
#include "runtime/win32/runtime.h"

extern "C" {
// The unwinder's registration functions. The second argument is its own
// bookkeeping record, which the caller provides and keeps alive.
void __register_frame_info(const void* begin, void* ob);
void* __deregister_frame_info(const void* begin);

// The first byte of .eh_frame (ehframe_begin.cpp).
extern const char ehframe_begin[];
}

namespace {

// The unwinder's record is six words on this target; room for more.
void* frameobj[16];
bool registered = false;

} // namespace

namespace dravik {
namespace rt {

void frames_register() noexcept
{
    __register_frame_info(ehframe_begin, frameobj);
    registered = true;
}

void frames_deregister() noexcept
{
    if (registered)
        __deregister_frame_info(ehframe_begin);
    registered = false;
}

} // namespace rt
} // namespace dravik
