#include "rr/cearea.h"

#include <string.h>

namespace dravik {
namespace rr {

void cearea::write(unsigned char* buf) const
{
    memcpy(buf, bytes.data(), bytes.size());
    memset(buf + bytes.size(), 0, L - bytes.size());
    writelive(live, buf);
}

} // namespace rr
} // namespace dravik
