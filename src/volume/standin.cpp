#include "volume/standin.h"

#include <string.h>

namespace dravik {

void standin::write(unsigned char* out) const
{
    memset(out, 0, sector.size());
    out[0] = 255;                // Volume Descriptor Type: terminator
    memcpy(out + 1, "CD001", 5); // Standard Identifier
    out[6] = 1;                  // Volume Descriptor Version
}

} // namespace dravik
