#include "volume/jolietdesc.h"

#include "volume/standin.h"

#include <string.h>

namespace dravik {

bool jolietdesc::isjoliet(const unsigned char* raw)
{
    const unsigned char* e = raw + vd_escape;
    return raw[vd_type] == 2 && raw[vd_version] == 1 && (raw[vd_flags] & 1) == 0 &&
           e[0] == '%' && e[1] == '/' && (e[2] == '@' || e[2] == 'C' || e[2] == 'E');
}

void jolietdesc::write(unsigned char* out) const
{
    if (*live)
        primarydesc::write(out);
    else
        standin::terminate(out, secsize);
}

} // namespace dravik
