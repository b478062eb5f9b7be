#include "volume/catsection.h"

#include "iso/codec.h"

namespace dravik {

uint16_t catsection::entries() const
{
    return rd16le(bytes + sh_entries);
}

} // namespace dravik
