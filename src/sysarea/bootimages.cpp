#include "sysarea/bootimages.h"

#include "volume/bootcat.h"

#include <algorithm>

namespace dravik {

bootimages::bootimages(const bootcat* c, uint32_t p) : bc(c), per(p)
{
    for (size_t i = 0; i < bc->bootentries(); ++i)
        if (bc->bootentry(i).isbootable()) {
            srcstarts.push_back(uint64_t(bc->bootentry(i).load()) * per);
            entry.push_back(i);
        }
}

bool bootimages::isstart(uint64_t s) const
{
    return std::count(srcstarts.begin(), srcstarts.end(), s) != 0;
}

bootimages::span bootimages::replaced(uint64_t s) const
{
    const size_t k = size_t(std::find(srcstarts.begin(), srcstarts.end(), s) - srcstarts.begin());
    return k == srcstarts.size() ? span{0, 0} : replacedat(k);
}

bootimages::span bootimages::replacedat(size_t k) const
{
    const catboot& b = bc->bootentry(entry[k]);
    if (b.length() == 0)
        return span{0, 0};
    return span{uint64_t(b.lbnow()) * per, b.length()};
}

uint64_t bootimages::clip(uint64_t srcfirst, uint64_t srclast, uint64_t first,
                          uint64_t last) const
{
    for (size_t k = 0; k < srcstarts.size(); ++k) {
        const uint64_t s = srcstarts[k];
        const span n = replacedat(k);
        if (n.length != 0 && (s < srcfirst || s > srclast) && first < n.first && n.first <= last)
            last = n.first - 1;
    }
    return last;
}

} // namespace dravik
