// The library's memory hooks for the HTTP server: malloc and free, with
// the bytes the library holds counted, so that the pool of images can be
// sized by memory.
#ifndef EDITISO_SERVE_MEMORY_H
#define EDITISO_SERVE_MEMORY_H

#include <cstdint>

namespace editiso {

// Installs the counting hooks (in place of install_hooks()). Call before
// the first image is opened; idempotent.
void install_counting_hooks();

// The bytes the library holds now through the counting hooks.
uint64_t library_bytes();

} // namespace editiso

#endif
