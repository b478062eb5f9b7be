#include "volume/catvalidation.h"

namespace dravik {

bool catvalidation::valid(const unsigned char* r)
{
    return r[ve_header] == 1 && r[ve_key55] == 0x55 && r[ve_keyaa] == 0xAA;
}

} // namespace dravik
