// Reading a run of any length from a reader whose reads take at most
// 4 GiB - 1 bytes each.
#ifndef EDITABLEISO_STORE_READALL_H
#define EDITABLEISO_STORE_READALL_H

#include <stdint.h>

namespace dravik {

class datasrc;

// Reads n bytes of r from offset into buf, in reads of at most most bytes
// (most > 0) taken in order; true when every read succeeded.
bool readall(datasrc* r, uint64_t offset, uint64_t n, unsigned char* buf, uint32_t most) noexcept;

} // namespace dravik

#endif
