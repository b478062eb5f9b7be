// The DLL entry point, which the loader calls at process attach and
// detach. No start files are linked: the link names this function as the
// entry in its decorated stdcall form, _dllentry@12.
#include "runtime/win32/runtime.h"

namespace {

const unsigned long process_detach = 0;
const unsigned long process_attach = 1;

// Attach: no host code has run yet, so whatever is allocated here comes
// from the static reserve. Frames are registered before the constructors
// run, so that a constructor may throw and catch.
int attach() noexcept
{
    if (!dravik::rt::exits_init())
        return 0;
    dravik::rt::frames_register();
    dravik::rt::ctors_run();
    return 1;
}

// Detach: the exit table (from the static reserve) goes first. At
// FreeLibrary the memory that the runtime kept since its first use goes
// back to the release hook, which the host keeps valid until it unloads
// us. When the process ends instead, the host's code may already be torn
// down: no hook is called and that memory goes with the process.
void detach(bool exiting) noexcept
{
    dravik::rt::exits_run();
    if (exiting)
        return;
    dravik::rt::tls_release();
    dravik::rt::frames_deregister();
}

} // namespace

// reserved is null at FreeLibrary and not null when the process ends.
extern "C" int __stdcall dllentry(void* module, unsigned long reason, void* reserved)
{
    (void)module;
    if (reason == process_attach)
        return attach();
    if (reason == process_detach)
        detach(reserved != nullptr);
    return 1;
}
