#include "iso/volid.h"

#include <stdexcept>
#include <string.h>

namespace dravik {

namespace {

bool isdchar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

} // namespace

volid parse_volid(const char* text)
{
    const size_t n = strlen(text);
    if (n == 0 || n > volid::size)
        throw std::invalid_argument("bad volume identifier");
    for (size_t i = 0; i < n; ++i)
        if (!isdchar(text[i]))
            throw std::invalid_argument("bad volume identifier");
    volid v;
    v.set = true;
    memset(v.primary, ' ', sizeof v.primary);
    memcpy(v.primary, text, n);
    for (size_t i = 0; i < volid::size / 2; ++i) {
        v.joliet[2 * i] = 0;
        v.joliet[2 * i + 1] = i < n ? static_cast<unsigned char>(text[i]) : ' ';
    }
    return v;
}

} // namespace dravik
