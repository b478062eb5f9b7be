// Library allocation: every byte the library uses comes from the host's
// hooks (setmemfuns), or, before any allocation hook is installed, from a
// 1024-byte static reserve.
#ifndef EDITABLEISO_RUNTIME_MEMORY_H
#define EDITABLEISO_RUNTIME_MEMORY_H

#include <stddef.h>
#include <stdint.h>

namespace dravik {

// Returns size bytes from the allocation hook (null when it fails), or from
// the static reserve when no hook is installed (null when it does not fit).
void* liballoc(uint32_t size) noexcept;

// Returns p to the release hook; memory of the reserve and null are ignored.
void libfree(void* p) noexcept;

// Operator new's contract over liballoc: size 0 counts as 1; on null, call
// the new-handler and retry, or throw std::bad_alloc when there is none.
// A size beyond 32 bits never succeeds.
void* libnew(size_t size);

} // namespace dravik

#endif
