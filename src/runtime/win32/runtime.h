// The DLL's own runtime. The library links no start files and imports
// nothing, so what the mingw start files and the system DLLs would supply
// to the language runtime is supplied here: the entry point, registration
// of the exception frame tables, static construction, the exit table, the
// thread primitives and the operating system services the runtime calls.
// Everything here serves one thread; nothing locks.
#ifndef EDITABLEISO_RUNTIME_WIN32_RUNTIME_H
#define EDITABLEISO_RUNTIME_WIN32_RUNTIME_H

#include <stddef.h>

namespace dravik {
namespace rt {

// Registers the DLL's .eh_frame section with the unwinder. Allocates
// nothing; the unwinder sorts the table at the first throw.
void frames_register() noexcept;

// Withdraws the registration and frees the sorted table, through the
// release hook that must still be installed.
void frames_deregister() noexcept;

// Runs the static constructors that the linker gathered in .ctors, in the
// order the compiler expects (the list is walked from its end).
void ctors_run() noexcept;

// Obtains the exit table (32 handlers, 128 bytes) through the library
// allocation and marks it empty; false when no memory is left.
bool exits_init() noexcept;

// Runs the exit table's handlers from the last to the first and releases
// the table. Handler registration always fails, so there are none.
void exits_run() noexcept;

// Releases the storage of the emulated thread-local variables.
void tls_release() noexcept;

// The error output: accepts and discards text; returns 0.
int errout(const char* text, size_t len) noexcept;

// Ends the process as far as the library can: it never returns.
[[noreturn]] void hang() noexcept;

} // namespace rt
} // namespace dravik

#endif
