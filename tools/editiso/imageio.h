// Bytes of an edited image, read through the library's getlbs: what the
// servers and the editor read of the image as it is served. No structure
// of the image is read here; every fact about it is a library slot.
#ifndef EDITISO_IMAGEIO_H
#define EDITISO_IMAGEIO_H

#include "editableiso.h"

#include <stddef.h>
#include <stdint.h>
#include <vector>

namespace editiso {

// Reads len bytes of img's served image at offset into buf: whole blocks
// straight into buf (at most 1024 a call), the part of a block through
// *scratch, resized to one block. False when the range runs past the image
// or a getlbs fails.
bool read_image(dravik::editableimg* img, uint64_t offset, size_t len, unsigned char* buf,
                std::vector<unsigned char>* scratch);

} // namespace editiso

#endif
