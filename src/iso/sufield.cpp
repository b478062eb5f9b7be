#include "iso/sufield.h"

#include "iso/codec.h"

#include <string.h>

namespace dravik {

void writelive(const std::vector<livefield>& live, unsigned char* base)
{
    for (const livefield& f : live)
        wr32both(f.value(), base + f.at);
}

void sufield::write(unsigned char* out) const
{
    memcpy(out, bytes.data(), bytes.size());
    writelive(live, out);
}

} // namespace dravik
