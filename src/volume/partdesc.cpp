#include "volume/partdesc.h"

#include "volume/standin.h"

namespace dravik {

void partdesc::write(unsigned char* out) const
{
    if (*live && (!alsolive || *alsolive))
        primarydesc::write(out);
    else
        standin::terminate(out, secsize);
}

} // namespace dravik
