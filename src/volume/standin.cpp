#include "volume/standin.h"

#include <string.h>

namespace dravik {

void standin::write(unsigned char* out) const
{
    terminate(out, secsize);
}

void standin::terminate(unsigned char* out, uint32_t S)
{
    memset(out, 0, S);
    out[0] = 255;                // Volume Descriptor Type: terminator
    memcpy(out + 1, "CD001", 5); // Standard Identifier
    out[6] = 1;                  // Volume Descriptor Version
}

} // namespace dravik
