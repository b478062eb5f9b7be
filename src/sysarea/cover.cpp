#include "sysarea/cover.h"

namespace dravik {

cover::cover(const sectormap* map, const bootimages* i, uint64_t a, uint64_t e)
    : m(map), images(i), area(a), volend(e)
{
}

bool cover::follows(uint64_t s) const
{
    if (s <= area || s >= m->srctotal())
        return true;
    return s % m->per() == 0 && !m->rewritten(s);
}

cover::kind cover::of(uint64_t first, uint64_t count) const
{
    if (count == 0)
        return nothing;
    const uint64_t end = first + count, total = m->srctotal();
    if (end > total)
        return unplaced;
    if (end <= area)
        return sysarea;
    // A run to the source's end reaches the image's end, an image's too.
    if (end == total && follows(first))
        return first >= volend ? after : toend;
    if (images->isstart(first))
        return image;
    if (!follows(first) || !follows(end))
        return unplaced;
    if (first >= volend)
        return after;
    return end == volend ? volume : run;
}

cover::place cover::now(uint64_t first, uint64_t count) const
{
    const uint64_t nfirst = m->now(first);
    return place{nfirst, m->lastnow(first + count - 1) + 1 - nfirst};
}

std::string cover::unplacedwhy(const std::string& entry, uint64_t first, uint64_t count)
{
    return entry + ", sectors " + std::to_string(first) + "+" + std::to_string(count) + ": covers " +
           name(unplaced);
}

const char* cover::name(kind k)
{
    switch (k) {
    case nothing:
        return "nothing";
    case sysarea:
        return "the system area";
    case image:
        return "an El Torito image";
    case volume:
        return "the volume";
    case after:
        return "data after the volume";
    case toend:
        return "a run to the image's end";
    case run:
        return "a run of the volume";
    default:
        return "nothing the library can place";
    }
}

} // namespace dravik
