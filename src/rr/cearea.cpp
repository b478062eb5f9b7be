#include "rr/cearea.h"

#include <string.h>

namespace dravik {
namespace rr {

void cearea::getlbs(uint32_t, uint32_t, unsigned char* buf)
{
    memcpy(buf, bytes.data(), bytes.size());
    memset(buf + bytes.size(), 0, L - bytes.size());
    writelive(live, buf);
}

} // namespace rr
} // namespace dravik
