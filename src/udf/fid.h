// ECMA-167 4/14.4: the file identifier descriptor, one per name in a
// directory's data: tag (0), Uint16 file version number (16), Uint8 file
// characteristics (18), Uint8 length of the identifier L_FI (19), the
// entry's ICB (20, long_ad), Uint16 length of implementation use L_IU (36),
// implementation use (38), the identifier (38 + L_IU, compressed unicode),
// then zero padding to a multiple of 4 bytes.
#ifndef EDITABLEISO_UDF_FID_H
#define EDITABLEISO_UDF_FID_H

#include "udf/le.h"

#include <stddef.h>
#include <stdint.h>

namespace dravik {
namespace udf {

namespace fid {
const unsigned version = 16, chars = 18, lfi = 19, icb = 20, liu = 36, impuse = 38;
const unsigned fixed = 38;
// File characteristics (4/14.4.3).
const byte hidden = 1, directory = 2, deleted = 4, parent = 8, metadata = 16;

// Bytes the descriptor at p takes, padding included (needs 38 bytes at p).
inline size_t length(const byte* p)
{
    return (fixed + get16(p + liu) + p[lfi] + 3u) & ~size_t(3);
}
} // namespace fid

} // namespace udf
} // namespace dravik

#endif
